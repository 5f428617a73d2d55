#pragma once

#include <string>

#include "core/data_buffer.h"

namespace quorvan {

// What a PKCS#12 or PEM file says about a certificate or a key besides the thing itself.
struct SafeBagAttributes {
  std::string friendlyName;
  DataBuffer localKeyId;
  std::string cspName;
  DataBuffer otherAttributes;  // Attribute items, kept as they came.
};

}  // namespace quorvan
