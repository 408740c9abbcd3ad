#!/usr/bin/env bash
# Compiles the solver's OpenCL kernel for one GPU with clang-16, with the
# build options the solver itself passes for that GPU's description, and
# fails when the emitted code needs what makes a GPU kernel slow: private
# memory (AMD scratch, NVIDIA local memory), register spills, on AMD more
# vector registers than keep the occupancy the kernel's local memory allows
# or a lower occupancy than that, or a product not made of the GPU's 8-bit
# dot-product instruction. Prints the figures it read and the instructions
# of each loop (loop_instructions.awk); the listing stays at --output.
# Where NVIDIA's assembler is installed (/usr/local/cuda), also assembles
# the PTX and checks its registers and spills.
# Exits 77 (skipped) when clang-16 or the device library is not installed.
#
# Options:
#   --clang PATH             clang-16
#   --kernel FILE            the kernel source
#   --options-program PATH   prints the solver's kernel build options
#   --device-vendor TEXT     the GPU's description as its driver gives it,
#   --device-name TEXT         for --options-program (see
#   --compute-capability M.m   print_kernel_build_options.cpp)
#   --target ARCH:PROCESSOR  amdgcn:gfx1030, nvptx:sm_89, ...
#   --library PATH           ROCm's device library folder, or a libclc .bc file
#   --vgpr-budget N          amdgcn: most VGPRs (AGPRs included) allowed
#   --occupancy N            amdgcn: fewest waves per SIMD allowed
#   --dot REGEX              the dot-product instruction the product is made of
#   --ptxas PATH             nvptx: NVIDIA's assembler, checked when it exists
#   --output FILE            the assembly listing (.s) or PTX (.ptx)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

say() { echo "gpu-isa: $*"; }
fail() {
  echo "gpu-isa: FAIL: $*" >&2
  exit 1
}

clang="" kernel="" options_program="" target="" library="" vgpr_budget="" output=""
dot="" ptxas="" occupancy_wanted=""
device_description=()
while [ $# -gt 0 ]; do
  case "$1" in
    --clang) clang=$2 ;;
    --kernel) kernel=$2 ;;
    --options-program) options_program=$2 ;;
    --target) target=$2 ;;
    --library) library=$2 ;;
    --vgpr-budget) vgpr_budget=$2 ;;
    --occupancy) occupancy_wanted=$2 ;;
    --dot) dot=$2 ;;
    --ptxas) ptxas=$2 ;;
    --device-vendor) device_description+=(--vendor "$2") ;;
    --device-name) device_description+=(--name "$2") ;;
    --compute-capability) device_description+=(--compute-capability "$2") ;;
    --output) output=$2 ;;
    *) fail "unknown argument $1" ;;
  esac
  shift 2
done
arch=${target%%:*}
processor=${target#*:}
[ -f "$kernel" ] && [ -x "$options_program" ] && [ -n "$processor" ] && [ -n "$output" ] && [ -n "$dot" ] ||
  fail "usage: $0 --clang PATH --kernel FILE --options-program PATH [--device-vendor TEXT] [--device-name TEXT] [--compute-capability M.m] --target ARCH:PROCESSOR --library PATH [--vgpr-budget N --occupancy N] --dot REGEX [--ptxas PATH] --output FILE"
case "$arch" in
  amdgcn) [ -n "$vgpr_budget" ] && [ -n "$occupancy_wanted" ] || fail "amdgcn needs --vgpr-budget and --occupancy" ;;
  nvptx) ;;
  *) fail "unknown architecture $arch" ;;
esac

# CMake passes <name>-NOTFOUND for what it did not find.
if [[ "$clang" == *NOTFOUND || "$library" == *NOTFOUND ]]; then
  say "SKIPPED: clang-16, rocm-device-libs or libclc-16 is not installed (scripts/setup installs them)"
  exit 77
fi

read -ra build_options <<<"$("$options_program" "${device_description[@]}")"
case "$arch" in
  amdgcn) flags=(-target amdgcn-amd-amdhsa -mcpu="$processor" -Rpass-analysis=kernel-resource-usage) ;;
  nvptx) flags=(-target nvptx64-nvidia-cuda -march="$processor") ;;
esac
if [ -d "$library" ]; then
  # ROCm's library: clang links ocml, ockl and the processor's oclc controls.
  flags+=(--rocm-device-lib-path="$library")
else
  # libclc: one bitcode file with every built-in, linked before optimising
  # so that the built-ins are inlined as a driver's own library would be.
  flags+=(-nogpulib -Xclang -mlink-builtin-bitcode -Xclang "$library")
fi
# OpenCL drivers optimise fully (ROCm's runtime at -O3) unless the options
# say -cl-opt-disable, which clang ignores beside an -O level.
optimisation=(-O3)
if [[ " ${build_options[*]} " == *" -cl-opt-disable "* ]]; then optimisation=(); fi
# The default header declares the built-ins a driver's compiler knows.
remarks="$output.remarks"
if ! "$clang" -x cl -Xclang -finclude-default-header "${optimisation[@]}" "${build_options[@]}" "${flags[@]}" \
    -S -o "$output" "$kernel" 2>"$remarks"; then
  cat "$remarks" >&2
  fail "clang failed for $target"
fi
say "$target built with options: ${build_options[*]}"

failures=0
problem() {
  echo "gpu-isa: FAIL: $*" >&2
  failures=$((failures + 1))
}

# The value of one name=value line of $1 named $2; fails when there is none.
figure() {
  local value
  value=$(awk -F= -v key="$2" '$1 == key { print $2 }' <<<"$1")
  [[ "$value" =~ ^[0-9]+$ ]] || fail "$target: no \"$2\" figure in clang's resource-usage remarks"
  echo "$value"
}

check_amdgcn() {
  local kernels kernel figures vgprs agprs sgprs scratch occupancy vgpr_spill sgpr_spill lds
  kernels=$(awk '$1 == ".amdhsa_kernel" { print $2 }' "$output")
  [ -n "$kernels" ] || fail "no kernel in $output"
  for kernel in $kernels; do
    # The kernel's "-Rpass-analysis=kernel-resource-usage" remarks, as
    # name=value lines; its figures include what the functions it calls use.
    figures=$(awk -v kernel="$kernel" '
      /remark: / {
        text = substr($0, index($0, "remark: ") + 8)
        sub(/ \[-Rpass-analysis=.*$/, "", text)
        gsub(/^[ \t]+|[ \t]+$/, "", text)
        if (text ~ /^Function Name: /) { name = substr(text, 16); next }
        split_at = index(text, ": ")
        if (name == kernel && split_at > 0)
          print substr(text, 1, split_at - 1) "=" substr(text, split_at + 2)
      }' "$remarks")
    vgprs=$(figure "$figures" VGPRs)
    sgprs=$(figure "$figures" SGPRs)
    scratch=$(figure "$figures" "ScratchSize [bytes/lane]")
    occupancy=$(figure "$figures" "Occupancy [waves/SIMD]")
    vgpr_spill=$(figure "$figures" "VGPRs Spill")
    sgpr_spill=$(figure "$figures" "SGPRs Spill")
    lds=$(figure "$figures" "LDS Size [bytes/block]")
    # Only processors with accumulation registers (CDNA) report AGPRs; they
    # share the register file with the VGPRs there.
    agprs=$(awk -F= '$1 == "AGPRs" { print $2 }' <<<"$figures")
    agprs=${agprs:-0}
    say "$target $kernel: VGPRs $vgprs, AGPRs $agprs, SGPRs $sgprs, scratch $scratch bytes per lane," \
      "spills $vgpr_spill VGPR / $sgpr_spill SGPR, LDS $lds bytes per group, occupancy $occupancy waves per SIMD"
    [ "$scratch" -eq 0 ] || problem "$target $kernel: $scratch bytes of scratch per lane"
    [ "$vgpr_spill" -eq 0 ] || problem "$target $kernel: $vgpr_spill VGPRs spilled"
    [ "$sgpr_spill" -eq 0 ] || problem "$target $kernel: $sgpr_spill SGPRs spilled"
    [ $((vgprs + agprs)) -le "$vgpr_budget" ] ||
      problem "$target $kernel: $((vgprs + agprs)) VGPRs (AGPRs included), budget $vgpr_budget"
    [ "$occupancy" -ge "$occupancy_wanted" ] ||
      problem "$target $kernel: occupancy $occupancy waves per SIMD, want at least $occupancy_wanted"
  done
}

check_nvptx() {
  local kernels=0 kernel bytes holders
  # PTX has no register allocation yet (ptxas does that), so no spill shows
  # here; what does is local memory, per-thread arrays the compiler could
  # not keep in registers and the frames of calls that were not inlined.
  while read -r kernel bytes holders; do
    kernels=$((kernels + 1))
    say "$target $kernel: ${bytes} bytes of local memory per work-item${holders:+ (declared in: $holders)}"
    [ "$bytes" -eq 0 ] || problem "$target $kernel: $bytes bytes of local memory per work-item in $holders"
  done < <(awk -f "$here/ptx_local_memory.awk" "$output")
  [ "$kernels" -gt 0 ] || fail "no kernel in $output"
}

# The product's loop: the one holding the most dot-product instructions. A
# work-item adds four terms to each of its 4 × 4 elements of C with 16 dot
# products (a tile is four such steps, which a compiler may unroll); most of
# the loop's vector instructions must be those.
check_product() {
  local loops product dots vector
  loops=$(awk -v dot="$dot" -f "$here/loop_instructions.awk" "$output" | awk '/^attempts:/ { on = 1 } on')
  say "$target instructions of the attempts kernel by loop (own instructions, nested loops left out):"
  sed 's/^/gpu-isa:   /' <<<"$loops"
  product=$(awk '/^ *loop .* dot=[0-9]+$/ {
      dots = $NF; sub(/^dot=/, "", dots)
      if (dots + 0 > most) { most = dots + 0; line = $0 }
    }
    END { print line }' <<<"$loops")
  [ -n "$product" ] || { problem "$target: no loop holds a dot-product instruction ($dot)"; return; }
  dots=${product##*dot=}
  vector=$(grep -oE '(VALU|ALU)=[0-9]+' <<<"$product" | head -1 | cut -d= -f2)
  say "$target product loop: $dots dot products of $vector vector instructions"
  [ "$dots" -ge 16 ] || problem "$target: the product loop holds $dots dot products, fewer than a step's 16"
  [ $((3 * dots)) -ge $((2 * vector)) ] ||
    problem "$target: dot products are $dots of the product loop's $vector vector instructions, less than two thirds"
}

# ptxas allocates the registers PTX leaves virtual. Not a Debian package:
# checked only where a CUDA toolkit happens to be installed.
check_ptxas() {
  local report registers spills
  if [ -z "$ptxas" ] || [ ! -x "$ptxas" ]; then
    say "NOTE: NVIDIA's ptxas is not installed (${ptxas:-no path given}): registers and spills on $processor not checked"
    return
  fi
  report=$("$ptxas" -arch="$processor" -v -o /dev/null "$output" 2>&1) || { problem "ptxas failed: $report"; return; }
  registers=$(grep -oE 'Used [0-9]+ registers' <<<"$report" | grep -oE '[0-9]+' | head -1)
  spills=$(grep -oE '[0-9]+ bytes (stack frame|spill stores|spill loads)' <<<"$report" | awk '{ sum += $1 } END { print sum + 0 }')
  say "$target ptxas ($("$ptxas" --version | tail -1)): ${registers:-?} registers, $spills bytes of stack frame and spills"
  say "NOTE: no SASS disassembler (nvdisasm, cuobjdump) is installed: machine instructions not counted"
  [ "${spills:-1}" -eq 0 ] || problem "$target: ptxas reports a stack frame or spills: $report"
}

"check_$arch"
check_product
if [ "$arch" = nvptx ]; then check_ptxas; fi
[ "$failures" -eq 0 ] || exit 1
say "$target: PASS"
