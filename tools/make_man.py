#!/usr/bin/env python3
"""Writes lightshow's manual page (roff, section 1) from the program's own help: the top-level
help, then each command's, so the page says what --help says. Run at build time.
Usage: make_man.py LIGHTSHOW OUT.1"""

import re
import subprocess
import sys


def roff(text):
    """Help text as roff: headings (lines ending in ':' at column 0) as subsections, indented
    lines kept as they are, the rest as filled text."""
    out = []
    for line in text.splitlines():
        line = line.replace("\\", "\\\\").replace("-", "\\-")
        if line.startswith((".", "'")):
            line = "\\&" + line
        if re.match(r"^[A-Z][A-Za-z ]*:$", line):
            out.append(".SS " + line[:-1])
        elif line.startswith(" "):
            out += [".nf", line, ".fi"]
        elif not line.strip():
            out.append(".PP")
        else:
            out.append(line)
    return "\n".join(out)


def help_of(program, *words):
    return subprocess.run([program, *words, "--help"], check=True, capture_output=True, text=True).stdout


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, out = sys.argv[1], sys.argv[2]
    top = help_of(program)
    commands = re.findall(r"^  ([a-z]+) ", top.split("Subcommands:", 1)[1], re.M)
    version = subprocess.run([program, "--version"], capture_output=True, text=True).stdout.strip()
    page = [f'.TH LIGHTSHOW 1 "" "{version}" "User Commands"', ".SH NAME",
            "lightshow \\- an endless animated light show", ".SH SYNOPSIS",
            ".B lightshow\n[\\fICOMMAND\\fR] [\\fIOPTIONS\\fR] [\\fIFILE\\fR]", ".SH DESCRIPTION", roff(top)]
    for c in commands:
        page += [".SH " + c.upper(), roff(help_of(program, c))]
    with open(out, "w") as f:
        f.write("\n".join(page) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
