# Reads the files of `strace -ff -y` (one per process or thread) and prints
# what the unit's settings would refuse, one finding a line:
#   <setting>\t<what>\t<file>:<line>
# each distinct <setting> and <what> once, where first seen.
#
# Variables (-v):
#   allowed_file     the calls SystemCallFilter= allows, one a line
#   families         RestrictAddressFamilies=, space-separated
#   writable         writable folders (ReadWritePaths= under the scratch
#                    root), space-separated
#   scratch          the scratch root: /tmp below it is not the private /tmp
#   cwd              the working folder, for relative paths of calls
#                    without a folder descriptor
#   deny_wx          yes: MemoryDenyWriteExecute=
#   namespaces       RestrictNamespaces=: "yes" (none may be made or
#                    joined), "no" or empty (any), or the kinds allowed
#                    (user mnt net ipc pid uts cgroup time), space-separated
#   denied_errno     SystemCallErrorNumber=: a call the filter refuses gets
#                    this error, so a call the trace shows failing with it
#                    fares the same under the unit
#   failing_probes   calls made only to see them fail, whatever the error
#                    (the sandbox's setuid(0) after giving up its rights),
#                    space-separated: failing, they fare the same under the
#                    unit
#   pid_only_proc    yes: ProcSubset=pid
#   tolerated_proc   /proc files outside /proc/<pid> whose absence the
#                    caller handles, space-separated
#   private_devices  yes: PrivateDevices=
#   protect_home     yes: ProtectHome=

function finding(setting, what) {
  key = setting "\t" what
  if (!(key in seen)) {
    seen[key] = 1
    order[++findings] = key "\t" FILENAME ":" FNR
  }
}

# Splits the argument list of the call on this line into args[1..n]; gives n.
function split_args(line, args,    start, i, c, depth, quoted, n, arg) {
  start = index(line, "(") + 1
  depth = 0; quoted = 0; n = 0; arg = ""
  for (i = start; i <= length(line); i++) {
    c = substr(line, i, 1)
    if (quoted) {
      arg = arg c
      if (c == "\\") { i++; arg = arg substr(line, i, 1) }
      else if (c == "\"") quoted = 0
      continue
    }
    if (c == "\"") { quoted = 1; arg = arg c; continue }
    if (c == "(" || c == "[" || c == "{") depth++
    if (c == "]" || c == "}") depth--
    if (c == ")") {
      if (depth == 0) break
      depth--
    }
    if (c == "," && depth == 0) {
      args[++n] = trim(arg); arg = ""
      continue
    }
    arg = arg c
  }
  if (trim(arg) != "") args[++n] = trim(arg)
  return n
}

function trim(s) {
  sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s)
  return s
}

# The path strace -y shows for a descriptor argument ("3</a/b>",
# "AT_FDCWD</a>"); "" when it shows none.
function descriptor_path(arg,    open, p) {
  open = index(arg, "<")
  if (open == 0 || substr(arg, length(arg), 1) != ">") return ""
  p = substr(arg, open + 1, length(arg) - open - 1)
  sub(/ \(deleted\)$/, "", p)
  return p
}

function unquote(arg) {
  if (arg !~ /^".*"$/) return ""
  arg = substr(arg, 2, length(arg) - 2)
  gsub(/\\"/, "\"", arg)
  gsub(/\\\\/, "\\", arg)
  return arg
}

# Removes ".", ".." and repeated slashes from an absolute path.
function normal(path,    parts, n, i, out, m) {
  n = split(path, parts, "/")
  m = 0
  for (i = 1; i <= n; i++) {
    if (parts[i] == "" || parts[i] == ".") continue
    if (parts[i] == "..") { if (m > 0) m--; continue }
    kept[++m] = parts[i]
  }
  out = ""
  for (i = 1; i <= m; i++) out = out "/" kept[i]
  return out == "" ? "/" : out
}

# Operand "d:p" of a call: the path in argument p, relative to the folder
# descriptor in argument d (0: the working folder); p = 0 names the file of
# descriptor d itself.
function operand_path(spec, args, n,    colon, d, p, path, base) {
  colon = index(spec, ":")
  d = substr(spec, 1, colon - 1) + 0
  p = substr(spec, colon + 1) + 0
  if (p > n || d > n) return ""
  base = d > 0 ? descriptor_path(args[d]) : cwd
  if (p == 0) return base == "" ? "" : normal(base)
  if (args[p] == "NULL") return base == "" ? "" : normal(base)
  path = unquote(args[p])
  if (path == "") return base == "" ? "" : normal(base)
  if (substr(path, 1, 1) == "/") return normal(path)
  if (base == "") return ""
  return normal(base "/" path)
}

function under(path, folder) {
  return path == folder || index(path, folder "/") == 1
}

# The setting that keeps the service from writing `path`; "" when none does.
# Devices are left to PrivateDevices= and DevicePolicy=.
function write_refused_by(path,    i, rest) {
  for (i = 1; i <= writable_count; i++) if (under(path, writable_list[i])) return ""
  if (under(path, "/dev")) return ""
  if (under(path, "/proc") || under(path, "/sys")) {
    rest = substr(path, 7)
    sub(/\/.*/, "", rest)
    if (under(path, "/proc") && (rest == "self" || rest == "thread-self" || rest ~ /^[0-9]+$/)) return ""
    return "ProtectKernelTunables=yes"
  }
  # PrivateTmp= gives the service /tmp and /var/tmp of its own.
  if (!under(path, scratch) && (under(path, "/tmp") || under(path, "/var/tmp"))) return ""
  return "ProtectSystem=strict"
}

function check_read(path,    rest) {
  if (pid_only_proc == "yes" && under(path, "/proc") && path != "/proc") {
    rest = substr(path, 7)
    sub(/\/.*/, "", rest)
    if (rest != "self" && rest != "thread-self" && rest !~ /^[0-9]+$/ && !(path in tolerated))
      finding("ProcSubset=pid", path)
  }
  if (private_devices == "yes" && under(path, "/dev") && path != "/dev" && !private_device(path))
    finding("PrivateDevices=yes", path)
  if (protect_home == "yes" && (under(path, "/home") || under(path, "/root") || under(path, "/run/user")))
    finding("ProtectHome=yes", path)
}

# What PrivateDevices= leaves in the service's /dev.
function private_device(path) {
  return path ~ /^\/dev\/(null|zero|full|random|urandom|tty|ptmx|log|stdin|stdout|stderr|fd)$/ ||
         path ~ /^\/dev\/(pts|shm|mqueue|hugepages|fd)\//
}

function opens_for_writing(flags) {
  return flags ~ /O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_TMPFILE/
}

# The kinds of namespace the flags of a clone or unshare call name.
function namespace_kinds(flags,    kinds) {
  kinds = ""
  if (flags ~ /CLONE_NEWUSER/) kinds = kinds " user"
  if (flags ~ /CLONE_NEWNS/) kinds = kinds " mnt"
  if (flags ~ /CLONE_NEWNET/) kinds = kinds " net"
  if (flags ~ /CLONE_NEWIPC/) kinds = kinds " ipc"
  if (flags ~ /CLONE_NEWPID/) kinds = kinds " pid"
  if (flags ~ /CLONE_NEWUTS/) kinds = kinds " uts"
  if (flags ~ /CLONE_NEWCGROUP/) kinds = kinds " cgroup"
  if (flags ~ /CLONE_NEWTIME/) kinds = kinds " time"
  return kinds
}

# What the unit says of making or joining namespaces of `kinds`: "" when
# it allows them all, else the first kind it refuses ("any" for setns on a
# descriptor whose kind the trace does not show).
function namespace_refused(kinds,    list, n, i) {
  if (namespaces == "no" || namespaces == "") return ""
  n = split(kinds, list, " ")
  if (n == 0) return "any"
  for (i = 1; i <= n; i++) if (namespaces == "yes" || !(list[i] in namespace_allowed)) return list[i]
  return ""
}

BEGIN {
  split(failing_probes, probe_list, " ")
  for (i in probe_list) probe[probe_list[i]] = 1
  split(namespaces, namespace_list, " ")
  for (i in namespace_list) namespace_allowed[namespace_list[i]] = 1
  while ((getline call < allowed_file) > 0) allowed[call] = 1
  close(allowed_file)
  split(families, family_list, " ")
  for (i in family_list) family_allowed[family_list[i]] = 1
  writable_count = split(writable, writable_list, " ")
  split(tolerated_proc, tolerated_list, " ")
  for (i in tolerated_list) tolerated[tolerated_list[i]] = 1

  # Path operands of calls ("dir:path", see operand_path) ...
  split("open=0:1 creat=0:1 openat=1:2 openat2=1:2 stat=0:1 lstat=0:1 newfstatat=1:2 statx=1:2 " \
        "access=0:1 faccessat=1:2 faccessat2=1:2 readlink=0:1 readlinkat=1:2 execve=0:1 " \
        "execveat=1:2 statfs=0:1 getxattr=0:1 lgetxattr=0:1 listxattr=0:1 llistxattr=0:1 " \
        "chdir=0:1 inotify_add_watch=0:2 " \
        "mkdir=0:1 mkdirat=1:2 rename=0:1,0:2 renameat=1:2,3:4 renameat2=1:2,3:4 unlink=0:1 " \
        "unlinkat=1:2 rmdir=0:1 link=0:2 linkat=3:4 symlink=0:2 symlinkat=2:3 chmod=0:1 " \
        "fchmodat=1:2 chown=0:1 lchown=0:1 fchownat=1:2 truncate=0:1 mknod=0:1 mknodat=1:2 " \
        "utime=0:1 utimes=0:1 utimensat=1:2 futimesat=1:2 setxattr=0:1 lsetxattr=0:1 " \
        "removexattr=0:1 lremovexattr=0:1 fchmod=1:0 fchown=1:0 ftruncate=1:0 fallocate=1:0 " \
        "fsetxattr=1:0 fremovexattr=1:0", specs, " ")
  for (i in specs) {
    eq = index(specs[i], "=")
    operands[substr(specs[i], 1, eq - 1)] = substr(specs[i], eq + 1)
  }
  # ... and those that change the file system whatever their flags; the
  # open calls write when their flags say so.
  split("creat mkdir mkdirat rename renameat renameat2 unlink unlinkat rmdir link linkat " \
        "symlink symlinkat chmod fchmodat chown lchown fchownat truncate mknod mknodat utime " \
        "utimes utimensat futimesat setxattr lsetxattr removexattr lremovexattr fchmod fchown " \
        "ftruncate fallocate fsetxattr fremovexattr", writers, " ")
  for (i in writers) writes[writers[i]] = 1
  open_flags["open"] = 2; open_flags["openat"] = 3; open_flags["openat2"] = 3
}

# A thread that ends while the process exits can be let go by strace in the
# middle of a call, which then shows whatever number its registers held
# ("syscall_0x7ffc645ab1c0(...) <detached ...>"): not a call that was made.
/^syscall_0x[0-9a-f]+\(.*<detached \.\.\.>$/ { next }

# A call: "name(arguments) = result"; strace's own notes start otherwise.
match($0, /^[a-z0-9_]+\(/) {
  name = substr($0, 1, RLENGTH - 1)
  # A call the trace shows refused with the filter's own error fares the
  # same under the unit.
  if (!(name in allowed) && !(denied_errno != "" && $0 ~ ("= -1 " denied_errno " ")) &&
      !((name in probe) && $0 ~ /= -1 [A-Z]+ /)) {
    finding("SystemCallFilter=", name)
  }
  n = split_args($0, args)

  if (name == "socket" || name == "socketpair") {
    if (!(args[1] in family_allowed)) finding("RestrictAddressFamilies=", args[1])
  }
  if (deny_wx == "yes") {
    if (name == "mmap" && args[3] ~ /PROT_WRITE/ && args[3] ~ /PROT_EXEC/) finding("MemoryDenyWriteExecute=yes", "mmap " args[3])
    if ((name == "mprotect" || name == "pkey_mprotect") && args[3] ~ /PROT_EXEC/) finding("MemoryDenyWriteExecute=yes", name " " args[3])
    if (name == "shmat" && args[3] ~ /SHM_EXEC/) finding("MemoryDenyWriteExecute=yes", "shmat " args[3])
  }
  # Refused (EPERM, as the unit answers) and coped with, the call is no finding.
  if ((name == "unshare" || name == "clone" || name == "clone3") && $0 ~ /CLONE_NEW/ && $0 !~ /= -1 EPERM/ &&
      (refused_kind = namespace_refused(namespace_kinds($0))) != "") {
    finding("RestrictNamespaces=" namespaces, name " " refused_kind)
  }
  if (name == "setns" && $0 !~ /= -1 EPERM/) {
    kind = args[2] != "0" ? namespace_kinds(args[2]) : ""
    if (kind == "" && match(args[1], /ns\/[a-z]+/)) kind = substr(args[1], RSTART + 3, RLENGTH - 3)
    if ((refused_kind = namespace_refused(kind)) != "") finding("RestrictNamespaces=" namespaces, name " " refused_kind)
  }
  if (name ~ /^(chmod|fchmod|fchmodat|open|openat|openat2|creat|mkdir|mkdirat|mknod|mknodat)$/ && $0 ~ /S_IS[UG]ID/)
    finding("RestrictSUIDSGID=yes", name)
  if (name == "personality" && args[1] != "0xffffffff") finding("LockPersonality=yes", "personality " args[1])

  if (name in operands) {
    writing = (name in writes) || ((name in open_flags) && opens_for_writing(args[open_flags[name]]))
    # Making a folder that exists fails the same way on a read-only mount.
    if ((name == "mkdir" || name == "mkdirat") && $0 ~ /= -1 EEXIST/) writing = 0
    count = split(operands[name], specs_of_call, ",")
    for (k = 1; k <= count; k++) {
      path = operand_path(specs_of_call[k], args, n)
      if (path == "") {
        if (writing) finding("ProtectSystem=strict", "a path the trace does not show: " $0)
        continue
      }
      check_read(path)
      if (writing && (refused = write_refused_by(path)) != "") finding(refused, path)
    }
  }
}

END {
  for (i = 1; i <= findings; i++) print order[i]
}
