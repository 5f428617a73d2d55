#!/bin/sh
# Fails if the module needs a symbol that neither its libraries nor Node-API supply.
if ldd -r "$1" 2>&1 | grep 'undefined symbol' | grep -v ': napi_' | c++filt | grep .; then
  rm "$1"
  exit 1
fi
