#!/usr/bin/env bash
# Installs the build tools and libraries this project needs, only the ones
# that are missing (Debian 12).
set -euo pipefail
# openssl is only a test tool: tests read the key files back with it; python3
# gives the typed-value and matcher tests their reference answers; libssl-dev
# gives the benchmarks OpenSSL's libcrypto to measure against.
packages=(g++ cmake ninja-build libgtest-dev libbenchmark-dev zlib1g-dev openssl python3 libssl-dev)
# The fuzz targets (scripts/fuzz.sh) build with clang and its libFuzzer and
# sanitizer runtimes, and read key files back with OpenSSL's library.
packages+=(clang libclang-rt-14-dev)
# NLTK's Porter stemmer and the wamerican word list are the reference of the
# stemmer test.
packages+=(python3-nltk wamerican)
# SQLite is the reference of the key insertion benchmark, nowhere else.
packages+=(libsqlite3-dev)
# The locale data: the table interface's number tests run once under a
# locale with ',' decimals (de_DE.UTF-8, made below) to show it is not used.
packages+=(locales)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
# The ',' locale of the number tests; without it they say they skip.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "setup: no de_DE.UTF-8 locale; the locale tests skip"
fi
