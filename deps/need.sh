#!/bin/sh
# deps/need.sh TARGET...
#
# Makes sure that the Debian packages listed for the given targets in
# deps/packages are installed. Missing ones are installed with apt-get when
# run as root; otherwise it names them, prints the apt-get line to run as
# root, and fails. Quiet when nothing is missing. On a system without dpkg
# it can tell nothing, says so, and goes on.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
list="$here/packages"

if [ "$#" -eq 0 ]; then
  echo "usage: deps/need.sh TARGET..." >&2
  exit 2
fi

# The packages of the given targets, in the order of the list, each once.
wanted=$(awk -v targets=" $* " '
  /^[ \t]*(#|$)/ { next }
  {
    for (i = 2; i <= NF; i++) {
      if (index(targets, " " $i " ") > 0 && !seen[$1]++) {
        print $1
        break
      }
    }
  }' "$list")

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "deps/need.sh: no dpkg here; make sure these are installed:" $wanted >&2
  exit 0
fi

missing=""
for pkg in $wanted; do
  if ! dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $pkg"
  fi
done
missing=${missing# }
[ -n "$missing" ] || exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "These Debian packages are missing: $missing" >&2
  echo "Install them as root, then run make again:" >&2
  echo "  apt-get install $missing" >&2
  exit 1
fi

echo "Installing the missing Debian packages: $missing" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update </dev/null
# shellcheck disable=SC2086 # one word per package
apt-get install -y --no-install-recommends $missing </dev/null
