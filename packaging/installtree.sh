#!/bin/sh
# packaging/installtree.sh install|uninstall BUILD PREFIX
#
# make install and make uninstall: installs the build tree BUILD under
# PREFIX, below $DESTDIR when it is set, and takes away again exactly what
# that put there.
#
# install first installs into a scratch directory to learn the tree: its
# files, with $DESTDIR in front, go to BUILD/installed-files.txt, and those
# of its directories that do not exist yet under $DESTDIR (DESTDIR itself
# and its missing parents included) to BUILD/installed-dirs.txt. Then it
# runs cmake --install for real, which puts the same tree there.
#
# uninstall removes those files and then those directories, deepest first
# and only while they are empty, so whatever else has been put there since
# stays. It refuses when the record names files outside $DESTDIR/PREFIX:
# that install went elsewhere, so it must be given the same PREFIX and
# DESTDIR.
set -eu
mode=${1:-}
build=${2:-}
prefix=${3:-}
if [ -z "$mode" ] || [ -z "$build" ] || [ -z "$prefix" ]; then
  echo "usage: packaging/installtree.sh install|uninstall BUILD PREFIX" >&2
  exit 2
fi
case $prefix in
  /*) ;;
  *) echo "make $mode: PREFIX must be an absolute path: $prefix" >&2; exit 2 ;;
esac
dest=${DESTDIR:-}
case $dest in
  ''|/*) ;;
  *) dest=$(pwd)/$dest ;;
esac
dest=${dest%/}
prefix=${prefix%/}
root=$dest$prefix
files=$build/installed-files.txt
dirs=$build/installed-dirs.txt

case $mode in
install)
  stage=$build/install-stage
  rm -rf "$stage"
  DESTDIR=$(cd "$build" && pwd)/install-stage "${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >/dev/null
  (cd "$stage" && find . ! -type d) | sed 's|^\.||' | awk -v dest="$dest" '{ print dest $0 }' > "$files.new"
  (cd "$stage" && find . -type d) | sed 's|^\.||' | while IFS= read -r d; do
    p=$dest$d
    while [ -n "$p" ] && [ ! -e "$p" ]; do
      echo "$p"
      p=${p%/*}
    done
  done | sort -u > "$dirs.new"
  rm -rf "$stage"
  # Directories noted by an earlier install to the same place stay noted.
  if [ -f "$dirs" ] && [ -f "$files" ] && grep -q "^$root/" "$files"; then
    sort -u "$dirs" "$dirs.new" > "$dirs.all" && mv "$dirs.all" "$dirs.new"
  fi
  mv "$dirs.new" "$dirs"
  mv "$files.new" "$files"
  DESTDIR=$dest "${CMAKE:-cmake}" --install "$build" --prefix "$prefix"
  ;;
uninstall)
  if [ ! -f "$files" ]; then
    echo "make uninstall: nothing to remove: $files is missing (make install writes it)" >&2
    exit 1
  fi
  while IFS= read -r f; do
    case $f in
      "$root"/*) ;;
      *) echo "make uninstall: $f was not installed under $root; give the PREFIX and DESTDIR of that make install" >&2
         exit 1 ;;
    esac
  done < "$files"
  while IFS= read -r f; do
    if [ -e "$f" ] || [ -L "$f" ]; then
      rm -f -- "$f"
      echo "-- Removed: $f"
    fi
  done < "$files"
  if [ -f "$dirs" ]; then
    sort -r "$dirs" | while IFS= read -r d; do
      if [ -d "$d" ] && rmdir -- "$d" 2>/dev/null; then
        echo "-- Removed: $d/"
      fi
    done
  fi
  rm -f -- "$files" "$dirs"
  ;;
*)
  echo "usage: packaging/installtree.sh install|uninstall BUILD PREFIX" >&2
  exit 2
  ;;
esac
