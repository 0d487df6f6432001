#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times: in the optimised build, in
# a build with AddressSanitizer and UndefinedBehaviorSanitizer, where any report fails the run, and
# in the 32-bit build (the editor and the module it loads are 32-bit); then fuzzes the filter for a
# bounded time from the seed corpus.
#
# The 32-bit programs run as they are where the kernel starts them. Where it cannot, or when
# ORMELT_I386_EMULATOR names an emulator (e.g. ORMELT_I386_EMULATOR=/usr/bin/qemu-i386-static),
# they run under Debian's user-mode emulator: CTest starts every test program through it, and the
# programs that tests start themselves (the host) reach it through binfmt_misc, where this script
# registers it when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
binfmt=/proc/sys/fs/binfmt_misc

# Whether the kernel itself starts 32-bit programs: the i386 dynamic loader is one.
kernel_runs_i386() {
  [[ ! -e $binfmt/qemu-i386 ]] && /lib/ld-linux.so.2 --version >/dev/null 2>&1
}

# Registers the emulator for 32-bit ELF programs, and for nothing else: Windows programs, which
# Wine runs, and the machine's own programs stay as they were. F: the emulator is opened now, so
# that the entry works in any mount namespace or chroot.
register_emulator() {
  local emulator=$1
  [[ -e $binfmt/register ]] || "${sudo[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
  echo "Registering $emulator with binfmt_misc for 32-bit programs" >&2
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf '%s' ":qemu-i386:M::$magic:$mask:$emulator:F" | "${sudo[@]}" tee "$binfmt/register" >/dev/null
}

# Chooses how the 32-bit programs run; sets ORMELT_I386_EMULATOR for scripts/build.sh.
prepare_i386() {
  local emulator=${ORMELT_I386_EMULATOR:-}
  if [[ -z $emulator ]]; then
    if kernel_runs_i386; then
      echo "32-bit programs run as they are: this kernel starts them" >&2
      export ORMELT_I386_EMULATOR=
      return
    fi
    emulator=qemu-i386-static
  fi
  emulator=$(command -v "$emulator") # binfmt_misc wants the whole path
  if [[ -e $binfmt/qemu-i386 ]]; then
    echo "32-bit programs run under $emulator; binfmt_misc has $(sed -n 's/^interpreter //p' "$binfmt/qemu-i386")" >&2
  else
    # On a kernel that starts them itself the entry is only for this run: it is taken out again
    # at the end, so that the machine's other 32-bit programs run as they did.
    if kernel_runs_i386; then
      trap 'echo -1 | "${sudo[@]}" tee "$binfmt/qemu-i386" >/dev/null' EXIT
    else
      echo "This kernel does not start 32-bit programs: they run under $emulator" >&2
    fi
    register_emulator "$emulator"
  fi
  export ORMELT_I386_EMULATOR=$emulator
}

# Test jobs from the cores this run may use and the memory free: some tests run the host on 4K
# frames or start Chromium, Wine or melt, which take up to a gigabyte and a half each.
cores=$(nproc)
free_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
jobs=$((free_kb / (1536 * 1024)))
((jobs > cores)) && jobs=$cores
((jobs < 1)) && jobs=1
jobs=${CTEST_PARALLEL_LEVEL:-$jobs}
echo "== $jobs test jobs ($cores cores, $((free_kb / 1024)) MiB free)" >&2

export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Every stage runs, whatever became of the one before; the summary at the end says which failed.
summary=()
failed=0
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name" >&2
  if "$@"; then
    summary+=("$name passed ($((SECONDS - start)) s)")
  else
    summary+=("$name FAILED ($((SECONDS - start)) s)")
    failed=1
  fi
}

build_and_test() {
  local flavour=$1 dir=build
  [[ $flavour != release ]] && dir=build-$flavour
  # The 64-bit builds must have every part: a package that did not install fails the configure
  # rather than dropping a suite. The 32-bit build has no FFmpeg by design. The tests, the
  # Windows builds and the benchmark are asked for in so many words, as scripts/run-sample.sh
  # may have configured the tree without them.
  local options=(-DORMELT_REQUIRE_ALL=ON -DBUILD_TESTING=ON -DORMELT_WINDOWS=ON -DORMELT_BENCH=ON)
  [[ $flavour == i386 ]] && options=(-DORMELT_REQUIRE_ALL=OFF -DBUILD_TESTING=ON)
  if [[ $flavour == i386 ]]; then prepare_i386 || return 1; fi
  scripts/build.sh "$flavour" "${options[@]}" || return 1
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs"
}

for flavour in release sanitize i386; do
  stage "$flavour build and tests" build_and_test "$flavour"
done
stage "fuzz run" scripts/fuzz.sh "${ORMELT_FUZZ_SECONDS:-20}"

echo "== summary: $(IFS=';'; echo "${summary[*]}" | sed 's/;/; /g')" >&2
exit $failed
