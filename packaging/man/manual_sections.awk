# Arranges a program's --help-all for help2man, which reads headings of its
# own: the global options become OPTIONS, "Exit status:" a section EXIT STATUS,
# the notes after it return to DESCRIPTION, and each command's help becomes a
# sub-section of COMMANDS (its usage line as the heading, what it does, its own
# options; the global options it repeats are left out). Other output,
# --version's, passes unchanged.
BEGIN { usages = 0; part = "" }

/^Usage: / {
    usages++
    if (usages > 1) {
        # "Usage: velmar-dfu upload [OPTION]... -o FILE" heads a command's part;
        # its description is indented under it.
        line = $0
        sub(/^Usage: /, "", line)
        print "*Commands*"
        print ""
        print line ":"
        part = "command"
        next
    }
}
part == "command" && /^Options:$/ { part = "options"; next }
part == "command" && /^Global options:$/ { part = "skip"; next }
part == "command" && /^$/ { print; next }
part == "command" { print "  " $0; next }
part == "options" && /^Global options:$/ { part = "skip"; next }
part == "skip" && (/^$/ || /^ /) { next }
part == "skip" { part = "" }

/^Options \(also after the command\):$/ { print "Options:"; next }
/^Exit status:$/ { print "*Exit status*"; print ""; part = "exit"; next }
# The first paragraph after the exit status list is a note of the description.
part == "exit" && /^$/ { part = "after exit"; next }
part == "after exit" && /^[^ ]/ {
    part = ""
    if ($0 !~ /^Report bugs/) {
        print "*Description*"
        print ""
    }
}
{ print }
