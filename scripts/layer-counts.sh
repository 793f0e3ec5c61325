#!/usr/bin/env bash
# Per folder of src/: raw file and system calls (open, close, read, write,
# fsync, rename, unlink, stat, opendir, mkdir, flock, ...), which belong in
# platform/; the calls of the accessors of the current application object
# (AppCore(), ConfigApp(), CurrentContext(), SharedUtil()), which classes
# below the program's start do without since they are handed what they
# use; and the fallbacks to one of them when a caller passes nothing (a
# default argument "= CurrentContext()" or "p ? *p : CurrentContext()").
# Comments and the accessors' own declarations are not counted.
set -euo pipefail
cd "$(dirname "$0")/.."
CALLS='open|openat|close|read|write|pread|pwrite|fsync|fdatasync|sync_file_range|rename|renameat|renameat2|unlink|unlinkat|link|linkat|symlink|stat|fstat|lstat|fstatat|opendir|fdopendir|readdir|closedir|mkdir|mkdirat|rmdir|access|ftruncate|truncate|flock|fcntl|fopen|fdopen|fclose|fread|fwrite|fflush|fileno|realpath|chmod|fchmod|copy_file_range|sendfile|mkstemp|mkostemp|posix_fadvise|statvfs|dup|dup2|pipe|pipe2|lseek'
RAW="(::|std::|[^_a-zA-Z0-9.>:~])($CALLS) *\\("
ACCESSORS='AppCore ConfigApp CurrentContext SharedUtil'
FALLBACK='(= *(CurrentContext|SharedUtil)\(\)(\.Settings\(\))? *[),])|(: *(CurrentContext|SharedUtil)\(\))'
code() { find "$1" \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 sed -e 's://.*$::'; }
count() { { grep -Eo "$1" || true; } | wc -l; }
printf '%-10s %5s' folder raw
for a in $ACCESSORS; do printf ' %16s' "$a()"; done
printf ' %9s\n' fallbacks
for d in platform common config transport rss engine update console; do
  [ -d "src/$d" ] || continue
  printf '%-10s %5d' "$d" "$(code "src/$d" | grep -v override | count "$RAW")"
  for a in $ACCESSORS; do
    own="^\\s*(const )?(CAppCore|CConfigApp|CContext|CUtil)& *$a\\(\\)"
    printf ' %16d' "$(code "src/$d" | { grep -Ev "$own" || true; } | count "\\b$a\\(\\)")"
  done
  printf ' %9d\n' "$(code "src/$d" | count "$FALLBACK")"
done
