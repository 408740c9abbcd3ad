# Reads a PTX file and prints, for each kernel (.entry), the bytes of local
# memory (per-thread private memory: arrays not kept in registers, frames of
# calls that were not inlined) that it and every function it calls declare,
# with the functions that declare them:
#   <kernel> <bytes> [<function>...]
# Functions that no kernel calls are left out: clang emits every function
# with external linkage, also those it inlined everywhere.

function bytes_of(declaration,    size, count) {
  size = 4
  if (match(declaration, /\.[bsuf](8|16|32|64)[ \t]/))
    size = substr(declaration, RSTART + 2, RLENGTH - 3) / 8
  count = 1
  if (match(declaration, /\[[0-9]+\]/))
    count = substr(declaration, RSTART + 1, RLENGTH - 2)
  return size * count
}

# Adds the local bytes of `name` and of what it calls, each function once.
function visit(name,    i) {
  if (name in visited || !(name in defined)) return
  visited[name] = 1
  total += local_bytes[name]
  if (local_bytes[name] > 0) holders = holders " " name
  for (i = 1; i <= call_count[name]; i++) visit(callee[name, i])
}

# A function's opening line: ".visible .entry attempts(" or
# ".visible .func  (.param .b32 func_retval0) block_offset(".
/^(\.[a-z]+[ \t]+)*\.(entry|func)[ \t]/ && /\($/ {
  line = $0
  sub(/\($/, "", line)
  words = split(line, word, /[ \t]+/)
  function_name = word[words]
  defined[function_name] = 1
  if ($0 ~ /\.entry[ \t]/) kernels[++kernel_count] = function_name
  next
}

function_name != "" && /^}/ { function_name = ""; next }
function_name == "" { next }

/^[ \t]*\.local[ \t]/ { local_bytes[function_name] += bytes_of($0); next }

# A call statement may span lines: "call.uni (retval0), name, (param0, ...);".
/^[ \t]*(@!?%[a-z0-9_]+[ \t]+)?call/ { statement = ""; in_call = 1 }
in_call {
  statement = statement " " $0
  if (index($0, ";") == 0) next
  in_call = 0
  sub(/^[ \t]*(@!?%[a-z0-9_]+[ \t]+)?call(\.[a-z]+)*/, "", statement)
  gsub(/\([^)]*\)/, "", statement)
  if (match(statement, /[A-Za-z_$][A-Za-z0-9_$]*/))
    callee[function_name, ++call_count[function_name]] = substr(statement, RSTART, RLENGTH)
}

END {
  for (k = 1; k <= kernel_count; k++) {
    delete visited
    total = 0
    holders = ""
    visit(kernels[k])
    print kernels[k], total holders
  }
}
