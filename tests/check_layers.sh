#!/bin/sh
# The program above the component layer is written against the components
# alone, so that it builds on either implementation of that layer: no file in
# terminal/, controls/ or app/ may include a Qt header or name a Qt type,
# macro or namespace outside a comment.
#   check_layers.sh SOURCE_DIR
set -eu

cd "$1"
status=0
for f in $(find terminal controls app -name '*.h' -o -name '*.cpp' | sort); do
  # Comments are stripped first: they may speak of Qt.
  found=$(sed -e 's://.*$::' "$f" |
    grep -nE '#[[:space:]]*include[[:space:]]*<[Qq]|\bQ[A-Z][A-Za-z0-9]+\b|\bQ_[A-Z_]+\b|\bQt::|\bq(Debug|Warning|App|Getenv|Env)' || true)
  if [ -n "$found" ]; then
    echo "$f names Qt:"
    echo "$found" | sed 's/^/  /'
    status=1
  fi
done
[ $status -eq 0 ] && echo "terminal/, controls/ and app/ name no Qt type, macro or header"
exit $status
