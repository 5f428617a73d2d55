#!/usr/bin/env bash
# setup.sh build|test|ci: installs the Debian packages that are missing for that purpose.
# setup.sh unpack: only unpacks the servers that conflict with installed ones (below).
set -euo pipefail

build=(g++ cmake ninja-build ccache lld libtommath-dev libbz2-dev openssl ca-certificates)

# The peers that the tests and benchmarks talk to.
test=(
  libgtest-dev python3 perl tzdata curl wget
  libxml2-utils xmlsec1 jq sharutils php-cli
  libimage-exiftool-perl libjpeg-turbo-progs libtiff-tools
  bzip2 ncompress xz-utils p7zip-full zip unzip
  gnutls-bin putty-tools default-jre-headless oathtool jose
  python3-bcrypt python3-cryptography-vectors python3-jwcrypto python3-jwt
  python3-botocore python3-oauthlib python3-websockets node-ws python3-azure-storage python3-ntlm-auth python3-feedparser
  python3-html5lib python3-tinycss2
  sasl2-bin libsasl2-modules krb5-kdc krb5-admin-server krb5-user libgssapi-krb5-2
  microsocks dante-server tinyproxy-bin nginx-light lighttpd
  vsftpd python3-pyftpdlib python3-openssl libmemcached11 libmemcachedutil2 libhashkit2 libpcre2-posix3 libsodium23
  openssh-client openssh-server xauth dropbear-bin python3-paramiko gesftpserver
  mpack python3-dkim opendkim opendkim-tools dovecot-imapd dovecot-pop3d python3-aiosmtpd postfix iproute2 util-linux
  qpdf poppler-utils aglfn
)

ci=(clang libclang-rt-dev llvm clang-format)

# FTP servers that conflict with vsftpd as packages: each is unpacked into a folder of its own, and the tests run
# its binary from there. Their libraries are in the list above.
unpacked=(proftpd-core pure-ftpd)
peers_dir=${QUORVAN_PEERS:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvan/peers}

unpack() {
  command -v apt-get >/dev/null && command -v dpkg-deb >/dev/null || return 0
  local package work
  for package in "${unpacked[@]}"; do
    [ -d "$peers_dir/$package" ] && continue
    work=$(mktemp -d)
    # Without package lists, apt-get download finds nothing: they are fetched once, as root can.
    if ! (cd "$work" && apt-get download -qq "$package" 2>/dev/null); then
      { [ "$(id -u)" = 0 ] && apt-get update -qq; } >&2 || sudo -n apt-get update -qq >&2 || true
      (cd "$work" && apt-get download -qq "$package") >&2 || true
    fi
    if ls "$work"/*.deb >/dev/null 2>&1 && dpkg-deb -x "$work"/*.deb "$work/root"; then
      mkdir -p "$peers_dir" && mv "$work/root" "$peers_dir/$package"
    else
      echo "Could not unpack $package into $peers_dir" >&2
    fi
    rm -rf "$work"
  done
}

case ${1:-} in
  build) wanted=("${build[@]}") ;;
  test) wanted=("${build[@]}" "${test[@]}") ;;
  ci) wanted=("${build[@]}" "${test[@]}" "${ci[@]}") ;;
  unpack) unpack && exit 0 ;;
  *) echo "usage: $0 build|test|ci" >&2 && exit 2 ;;
esac

# Debian's own Node.js keeps its headers in a package of their own.
node_prefix=$(dirname "$(readlink -f "$(command -v node)")")/..
[ -f "$node_prefix/include/node/node_api.h" ] || wanted+=(libnode-dev)

if ! command -v dpkg-query >/dev/null; then
  echo "This is not Debian, so nothing is installed. These packages are assumed: ${wanted[*]}" >&2
  exit 0
fi

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  [ "$1" = build ] || unpack
  exit 0
fi

# The tests run Postfix as an instance of their own: the system's is left without a configuration.
preseed="echo 'postfix postfix/main_mailer_type select No configuration' | debconf-set-selections"
install="$preseed && apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ${missing[*]}"
as_root=()
[ "$(id -u)" = 0 ] || as_root=(sudo)

echo "Installing: ${missing[*]}" >&2
if ! "${as_root[@]}" sh -c "$install" >&2; then
  printf 'Could not install them. As root, run:\n  %s\n' "$install" >&2
  exit 1
fi
[ "$1" = build ] || unpack
