# Writes the operator's guide: README.md without the parts that are for
# building and changing the tool (its opening commands and the sections named
# in `developer` below), under a title naming the version it describes.
#
# Usage: awk -v name=PACKAGE -v version=VERSION -f operator-guide.awk README.md

BEGIN {
  developer["## Install"] = 1
  developer["## The code"] = 1
  developer["## Licence"] = 1
  print "# " name " " version ": the operator's guide"
  print ""
  print "The README of the source tree without its build and install instructions."
  print "Paths such as `scripts/` and `bench/` name files of that tree, which are not"
  print "installed."
  print ""
  keep = 0
}

/^```/ { fenced = !fenced }

!fenced && /^## / { keep = !($0 in developer) }

keep { print }
