# Reads the [Service] settings of a systemd unit file and its drop-ins (given
# in the order systemd applies them) the way systemd combines them. Sourced
# by traced_run.sh.

# Every assignment of $1, one value per line in the order given; an empty
# assignment (which resets a list) is an empty line.
unit_assignments() {
  local key=$1
  shift
  awk -v key="$key" '
    /^[ \t]*[#;]/ { next }
    /^[ \t]*\[/ { section = $1; next }
    section == "[Service]" && index($0, "=") > 0 {
      eq = index($0, "=")
      name = substr($0, 1, eq - 1)
      sub(/^[ \t]+/, "", name); sub(/[ \t]+$/, "", name)
      if (name != key) next
      value = substr($0, eq + 1)
      sub(/^[ \t]+/, "", value); sub(/[ \t]+$/, "", value)
      print value
    }' "$@"
}

# The value in force for a single-valued setting such as WorkingDirectory=.
unit_value() {
  unit_assignments "$@" | tail -n 1
}

# A list setting such as ReadWritePaths=: its words, one a line, from the
# last reset on.
unit_list() {
  unit_assignments "$@" | awk 'NF == 0 { n = 0; next } { for (i = 1; i <= NF; i++) words[++n] = $i }
    END { for (i = 1; i <= n; i++) print words[i] }'
}

# The yes/no setting $1 as "yes" or "no" (absent: no).
unit_flag() {
  case "$(unit_value "$@")" in
    yes | true | on | 1) echo yes ;;
    *) echo no ;;
  esac
}

# The system calls SystemCallFilter= allows, one a line, sorted. Groups are
# expanded with systemd-analyze's own tables. As in systemd, an allow list
# starts from @default, and later ~ lines take calls out of it again; a
# filter that starts with ~ allows every call systemd knows but those.
unit_allowed_syscalls() {
  local groups
  # Its note on calls in no group (stderr) does not concern the filter.
  groups=$(systemd-analyze syscall-filter --no-pager 2>/dev/null)
  [ -n "$groups" ] || { echo "systemd-analyze syscall-filter listed no groups" >&2; return 1; }
  unit_assignments SystemCallFilter "$@" | awk -v groups="$groups" '
    function expand(item, into, adding,    i, n, members) {
      if (substr(item, 1, 1) != "@") {
        if (adding) into[item] = 1; else delete into[item]
        return
      }
      n = split(group[item], members, " ")
      for (i = 1; i <= n; i++) expand(members[i], into, adding)
    }
    BEGIN {
      n = split(groups, lines, "\n")
      for (i = 1; i <= n; i++) {
        line = lines[i]
        if (line ~ /^@/) { name = line; sub(/[ \t].*/, "", name); group[name] = ""; continue }
        sub(/^[ \t]+/, "", line)
        if (line == "" || line ~ /^#/) continue
        group[name] = group[name] " " line
      }
    }
    NF == 0 { mode = ""; split("", allowed); next }
    {
      # A leading ~ makes the whole line a deny list.
      deny = substr($1, 1, 1) == "~"
      if (deny) $1 = substr($1, 2)
      if (mode == "") {
        mode = deny ? "deny" : "allow"
        expand(deny ? "@known" : "@default", allowed, 1)
      }
      for (i = 1; i <= NF; i++) {
        word = $i
        sub(/:.*/, "", word)
        expand(word, allowed, !deny)
      }
    }
    END { for (call in allowed) print call }' | sort
}
