#!/usr/bin/env bash
# Installs every system package the build and the tests need, then the page's npm packages.
# Safe to run repeatedly: only what is missing is installed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build_pkgs=(build-essential cmake ninja-build pkg-config git
  libssh-dev libssl-dev libargon2-dev libsqlite3-dev libzstd-dev nlohmann-json3-dev
  libre2-dev libcurl4-openssl-dev libasio-dev libbrotli-dev brotli
  libglib2.0-dev shared-mime-info libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev libgles-dev)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  xvfb xauth dbus-x11 chromium openssh-server openssh-client dropbear-bin sshpass microsocks dante-server tinyproxy
  python3-cryptography python3-argon2 zstd procps psmisc iproute2 clang-format
  rsync busybox openssl python3-asyncssh tinysshd xterm)

want=("${build_pkgs[@]}")
if [ "${1:-}" = "--test" ]; then want+=("${test_pkgs[@]}"); fi
command -v node >/dev/null 2>&1 || want+=(nodejs)
command -v npm >/dev/null 2>&1 || want+=(npm)

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[install] apt packages: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Services installed above must not keep running on their default ports; tests start their own.
for svc in tinyproxy danted ssh; do
  if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet "$svc" 2>/dev/null; then
    systemctl stop "$svc" || true
  fi
done

if [ ! -d "$here/ui/node_modules" ] || [ "$here/ui/package-lock.json" -nt "$here/ui/node_modules/.package-lock.json" ]; then
  echo "[install] npm packages"
  (cd "$here/ui" && npm ci --no-audit --no-fund --loglevel=error)
fi
