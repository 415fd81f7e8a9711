#!/usr/bin/env bash
# Installs the build tools and libraries this project needs, only the ones
# that are missing (Debian 12).
set -euo pipefail
# openssl is only a test tool: tests read the key files back with it; python3
# gives the typed-value and matcher tests their reference answers.
packages=(g++ cmake ninja-build libgtest-dev libbenchmark-dev zlib1g-dev openssl python3)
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
