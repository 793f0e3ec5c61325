#!/usr/bin/env bash
# Per folder of src/: raw file and system calls (open, close, read, write,
# fsync, rename, unlink, stat, opendir, mkdir, flock, ...), which belong in
# platform/, and the reaches for the application object (AppCore(),
# ConfigApp()), which belong in the engine. Comments are not counted.
set -euo pipefail
cd "$(dirname "$0")/.."
CALLS='open|openat|close|read|write|pread|pwrite|fsync|fdatasync|sync_file_range|rename|renameat|renameat2|unlink|unlinkat|link|linkat|symlink|stat|fstat|lstat|fstatat|opendir|fdopendir|readdir|closedir|mkdir|mkdirat|rmdir|access|ftruncate|truncate|flock|fcntl|fopen|fdopen|fclose|fread|fwrite|fflush|fileno|realpath|chmod|fchmod|copy_file_range|sendfile|mkstemp|mkostemp|posix_fadvise|statvfs|dup|dup2|pipe|pipe2|lseek'
RAW="(::|std::|[^_a-zA-Z0-9.>:~])($CALLS) *\\("
code() { find "$1" \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 sed -e 's://.*$::'; }
count() { { grep -Eo "$1" || true; } | wc -l; }
printf '%-16s %6s %10s %12s\n' folder raw 'AppCore()' 'ConfigApp()'
for d in platform common config transport rss engine; do
  [ -d "src/$d" ] || continue
  raw=$(code "src/$d" | grep -v override | count "$RAW")
  app=$(code "src/$d" | count '\bAppCore\(\)')
  cfg=$(code "src/$d" | count '\bConfigApp\(\)')
  printf '%-16s %6d %10d %12d\n' "$d" "$raw" "$app" "$cfg"
done
