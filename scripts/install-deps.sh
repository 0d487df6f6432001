#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and nothing when all are present.
# Usage: scripts/install-deps.sh [--sample | --bench]
#   --sample  only what building the host and the module and keying the bundled sample need
#   --bench   everything, and what the benchmark and README's pictures need besides
set -euo pipefail

mode=${1:-all}
case "$mode" in
  all | --sample | --bench) ;;
  *) echo "usage: $0 [--sample | --bench]" >&2; exit 2 ;;
esac

# The host and the module, and the ffmpeg program that scripts/run-sample.sh cuts its picture with.
packages=(
  build-essential cmake ninja-build pkg-config
  # The host's command lines (CLI11) and the preview's JSON (nlohmann's), both header-only.
  libcli11-dev nlohmann-json3-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
  libcpp-httplib-dev zlib1g-dev
)
# Everything the tests use besides.
tests=(
  # The source checks: formatting and the include graph.
  clang-format python3
  libgtest-dev libgmock-dev
  clang libclang-rt-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64
  wine wine64
  chromium fonts-ipafont-gothic
  frei0r-plugins-dev melt
  # Kdenlive and Shotcut, tried with the filter in tests/editor_hosts_test.sh on a display of
  # their own (Xvfb, Mesa's software OpenGL), Kdenlive driven over D-Bus, Shotcut by xdotool.
  kdenlive shotcut xvfb libgl1-mesa-dri dbus-daemon dbus-bin xdotool
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  # The OBS Studio filter (obs/) and its tests in libobs on a display of their own: OBS's headers
  # and library, its graphics module and filters (obs-plugins, the colour key the benchmark
  # times), the program for the screenshot, Xlib, Xvfb and Mesa's EGL and software renderer.
  libobs-dev obs-plugins obs-studio libx11-dev xvfb libegl-mesa0 libgl1-mesa-dri
  # Memory errors inside the libraries the sanitizers do not see into.
  valgrind
  # The independent reference for the frei0r filter's matte (Debian's python3, not another one
  # that may come first on the PATH).
  python3-numpy python3-scipy
  # The 32-bit build (scripts/build.sh i386): the compilers' 32-bit libraries and GoogleTest for
  # i386. Its host is built without FFmpeg's libraries: their i386 packages would add some 130
  # packages and 220 MB for a media layer the 64-bit builds test already; it takes PPM and PAM.
  g++-multilib libgtest-dev:i386 libgmock-dev:i386
)
if [[ $mode != --sample ]]; then
  packages+=("${tests[@]}")
  # Node.js and npm run the browser tests; a machine that has them from elsewhere keeps its own.
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi
if [[ $mode == --bench ]]; then
  packages+=(libbenchmark-dev libopencv-dev hyperfine time)
  # Photos from scikit-image's own data: the end-to-end benchmark's clips and the README's
  # pictures of the matte (scripts/make-readme-pictures.sh).
  packages+=(python3-skimage)
  # The quality benchmark (bench/quality/run.py): its picture grid is drawn with Pillow.
  packages+=(python3-pil)
fi

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)

# Installs those of the named packages that are missing. A name without an architecture means the
# machine's own (or one for all); with i386 added, dpkg may list a package once for each.
install_missing() {
  local native package architecture missing=()
  native=$(dpkg --print-architecture)
  for package in "$@"; do
    architecture=$native
    [[ $package == *:* ]] && architecture=${package#*:}
    dpkg-query -W -f='${Architecture} ${Status}\n' "$package" 2>/dev/null |
      grep -Eqx "($architecture|all) install ok installed" || missing+=("$package")
  done
  [[ ${#missing[@]} -gt 0 ]] || return 0
  echo "Installing ${#missing[@]} Debian packages (and what they need): ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  if [[ "${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "Adding the i386 architecture to dpkg, for the 32-bit build's libraries" >&2
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  # Another install on the machine (unattended upgrades, a second checkout) holds dpkg's lock for
  # a while: wait for it rather than fail.
  local wait=(-o DPkg::Lock::Timeout=900)
  "${sudo[@]}" apt-get "${wait[@]}" update -qq
  "${sudo[@]}" apt-get "${wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

install_missing "${packages[@]}"
[[ $mode == --sample ]] && exit 0

# The user-mode emulator (qemu-user-static, 370 MB) only where the 32-bit build's programs need it:
# when the kernel cannot start them (the i386 dynamic loader is one), or ORMELT_I386_EMULATOR asks
# for it.
if [[ -n ${ORMELT_I386_EMULATOR:-} ]] || ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  install_missing qemu-user-static
fi

# The browser tests' driver, at the version the lock file names; it uses Debian's Chromium and
# downloads no browser of its own.
browser_tests="$(cd "$(dirname "$0")/../tests/browser" && pwd)"
wanted=$(node -p "require('$browser_tests/package-lock.json').packages['node_modules/playwright-core'].version")
present=$(node -p "try { require('$browser_tests/node_modules/playwright-core/package.json').version } catch { '' }")
if [[ "$wanted" != "$present" ]]; then
  echo "Installing the browser tests' driver from the npm registry" >&2
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix "$browser_tests" --no-audit --no-fund --loglevel=error >/dev/null
fi
