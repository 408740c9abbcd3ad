# Counts the instructions of a clang listing (AMDGPU assembly, or PTX when
# the file's name ends in .ptx) per function and per loop, by kind, so that
# a kernel's cost per attempt can be built from what the compiler emitted:
# each loop's own count (the loops nested in it left out) times the loop's
# trip count.
#
#   awk -f loop_instructions.awk attempt_kernel.gfx1100.s
#   awk -v dot='^v_dot4' -f loop_instructions.awk attempt_kernel.gfx1100.s
#
# A loop is the span from a label to the last branch back to it: LLVM lays
# each loop out in one piece. Prints per function its total, each loop
# (indented by depth, with the listing's line of its label) and what lies
# outside every loop, as kind=count pairs and their sum. Kinds:
#   AMDGPU  VALU (v_), SALU (scalar arithmetic), SMEM (scalar loads), LDS
#           (ds_), VMEM (global_, buffer_, flat_, scratch_), control
#           (branches, waits, barriers, scheduling hints)
#   PTX     ALU, mov (mostly register renames that ptxas removes), shared,
#           local, param (call arguments), memory (other loads and stores),
#           control (bra, call, ret, bar)
# With -v dot=REGEX, the instructions whose name matches it are also counted
# apart, as dot=count after the sum (they stay in their kind's count).

function kind(op) {
  if (ptx) {
    if (op ~ /^(ld|st|atom|red)\.shared/) return "shared"
    if (op ~ /^(ld|st)\.local/) return "local"
    if (op ~ /^(ld|st)\.param/) return "param"
    if (op ~ /^(ld|st|atom|red|prefetch)\./) return "memory"
    if (op ~ /^(bra|call|ret|bar|exit|membar|fence)/) return "control"
    if (op ~ /^mov\./) return "mov"
    return "ALU"
  }
  if (op ~ /^v_/) return "VALU"
  if (op ~ /^ds_/) return "LDS"
  if (op ~ /^(global|buffer|flat|scratch)_/) return "VMEM"
  if (op ~ /^s_(load|buffer_load|store|buffer_store|dcache)/) return "SMEM"
  if (op ~ /^s_(cbranch|branch|waitcnt|barrier|nop|delay_alu|clause|endpgm|sendmsg|setprio|sleep|inst_prefetch|code_end|trap|setpc|swappc|icache)/)
    return "control"
  if (op ~ /^s_/) return "SALU"
  return "other"
}

# The instructions first..last whose innermost loop is `inner` (0: none;
# "all": any), as " kind=count ... (sum)".
function counts(first, last, inner,    i, k, text, sum, dots) {
  delete tally
  dots = 0
  for (i = first; i <= last; i++)
    if (inner == "all" || innermost[i] == inner) {
      tally[op_kind[i]]++
      dots += op_dot[i]
    }
  text = ""
  sum = 0
  for (k = 1; k <= kind_count; k++) {
    if (tally[kinds[k]] == 0) continue
    text = text " " kinds[k] "=" tally[kinds[k]]
    sum += tally[kinds[k]]
  }
  return text " (" sum ")" (dots > 0 ? " dot=" dots : "")
}

function start_function(name) {
  function_name = name
  n = 0
  branches = 0
  delete label_at
  delete label_line
}

function finish_function(    b, i, l, m, header, depth, indent) {
  # Loops: each label with a branch back to it from at or after it.
  loops = 0
  delete loop_header
  for (b = 1; b <= branches; b++) {
    header = branch_to[b]
    if (!(header in label_at) || label_at[header] > branch_from[b]) continue
    if (!(header in loop_of)) {
      loop_of[header] = ++loops
      loop_header[loops] = header
      loop_first[loops] = label_at[header]
      loop_last[loops] = branch_from[b]
    } else if (branch_from[b] > loop_last[loop_of[header]]) {
      loop_last[loop_of[header]] = branch_from[b]
    }
  }
  # Each instruction belongs to the smallest loop that holds it (0: none).
  for (i = 1; i <= n; i++) {
    innermost[i] = 0
    for (l = 1; l <= loops; l++) {
      if (i < loop_first[l] || i > loop_last[l]) continue
      m = innermost[i]
      if (m == 0 || loop_last[l] - loop_first[l] < loop_last[m] - loop_first[m]) innermost[i] = l
    }
  }
  print function_name ":" counts(1, n, "all")
  for (l = 1; l <= loops; l++) order[l] = l
  # Loops in the listing's order (insertion sort: a kernel has few loops).
  for (l = 2; l <= loops; l++)
    for (m = l; m > 1 && loop_first[order[m]] < loop_first[order[m - 1]]; m--) {
      b = order[m]; order[m] = order[m - 1]; order[m - 1] = b
    }
  for (l = 1; l <= loops; l++) {
    i = order[l]
    depth = 0
    for (m = 1; m <= loops; m++)
      if (loop_first[m] <= loop_first[i] && loop_last[m] >= loop_last[i]) depth++
    indent = sprintf("%" (2 * depth) "s", "")
    print indent "loop " loop_header[i] " (line " label_line[loop_header[i]] ", depth " depth "):" \
      counts(loop_first[i], loop_last[i], i)
  }
  print "  outside loops:" counts(1, n, 0)
  delete loop_of
  function_name = ""
}

BEGIN {
  kind_count = split("VALU SALU SMEM LDS VMEM ALU mov shared local param memory control other", kinds, " ")
}

FNR == 1 { ptx = FILENAME ~ /\.ptx$/ }

# AMDGPU: functions are declared ".type name,@function" and end at ".Lfunc_end".
!ptx && $1 == ".type" && $2 ~ /,@function$/ { declared[substr($2, 1, length($2) - 10)] = 1; next }
!ptx && /^[A-Za-z_][A-Za-z0-9_.$]*:/ && substr($1, 1, length($1) - 1) in declared {
  start_function(substr($1, 1, length($1) - 1))
  next
}
!ptx && function_name != "" && /^\.Lfunc_end/ { finish_function(); next }

# PTX: ".visible .entry name(" or ".visible .func (.param .b32 r) name(", to "}".
ptx && /^(\.[a-z]+[ \t]+)*\.(entry|func)[ \t]/ && /\($/ {
  line = $0
  sub(/\($/, "", line)
  words = split(line, word, /[ \t]+/)
  start_function(word[words])
  next
}
ptx && function_name != "" && /^}/ { finish_function(); next }

function_name == "" { next }

/^(\.LBB|\$L__BB)[0-9_]+:/ {
  label = substr($1, 1, index($1, ":") - 1)
  label_at[label] = n + 1
  label_line[label] = FNR
  next
}

# The lines of a PTX call after its first: callee, arguments, ");".
in_call {
  if (index($0, ";") > 0) in_call = 0
  next
}

{
  line = $0
  sub(/^[ \t]+/, "", line)
  if (ptx) sub(/^@!?%[a-z0-9_]+[ \t]+/, "", line)
  split(line, field, /[ \t,;]+/)
  op = field[1]
  if (ptx ? op !~ /^[a-z][a-z0-9]*(\.[a-z0-9]+)*$/ : op !~ /^[a-z][a-z0-9_]*$/) next
  if (ptx && op ~ /^call/ && index(line, ";") == 0) in_call = 1
  op_kind[++n] = kind(op)
  op_dot[n] = dot != "" && op ~ dot
  if (ptx ? op ~ /^bra/ : op ~ /^s_c?branch/) {
    branch_from[++branches] = n
    branch_to[branches] = field[2]
  }
}
