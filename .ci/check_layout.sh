#!/usr/bin/env bash
# Checks every #include line of src/, host/, tools/, bench/, examples/ and
# common/ against the Layout table of the README, whose last column says what
# each folder's code may include besides its own folder, the standard library,
# the public headers under include/ and the floor common/ (below every layer).
# Prints each offending line and fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder -> the folders it may include ("*": anything), read from the table.
declare -A may=()
in_layout=0
while IFS= read -r line; do
  case $line in
    '## Layout') in_layout=1; continue ;;
    '## '*) in_layout=0 ;;
  esac
  ((in_layout)) && [[ $line == '| `'* ]] || continue
  IFS='|' read -r _ folders _ allowed _ <<<"$line"
  targets=$(grep -oE '`[^`]+/`' <<<"$allowed" | tr -d '`' | tr '\n' ' ' || true)
  [[ $allowed == *anything* ]] && targets='*'
  for folder in $(grep -oE '`[^`]+/`' <<<"$folders" | tr -d '`' || true); do
    may[$folder]=$targets
  done
done <README.md
((${#may[@]})) || { echo "check_layout: no Layout table in README.md" >&2; exit 1; }

# The tree's file an include names, as the build's include paths find it;
# nothing for a header of the system.
resolve() {
  local name=$1 dir=$2 quoted=$3 cand
  local cands=(src/"$name" include/"$name" include/trl/platform/"$name" tests/"$name" host/"$name"
               bench/"$name" tools/*/"$name" common/"$name")
  [ "$quoted" = 1 ] && cands=("$dir/$name" "${cands[@]}")
  for cand in "${cands[@]}"; do
    [ -f "$cand" ] && { realpath -m --relative-to=. "$cand"; return 0; }
  done
  return 0
}

# The table's row for a file: the longest folder that holds it.
row_of() {
  local path=$1 best= folder
  for folder in "${!may[@]}"; do
    [[ $path == "$folder"* && ${#folder} -gt ${#best} ]] && best=$folder
  done
  echo "$best"
}

bad=0
while IFS= read -r file; do
  row=$(row_of "$file")
  if [ -z "$row" ]; then
    echo "$file: no row of the README's Layout table holds this file"
    bad=1
    continue
  fi
  while IFS= read -r hit; do
    num=${hit%%:*}
    text=${hit#*:}
    if [[ $text =~ \#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then quoted=1
    elif [[ $text =~ \#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then quoted=0
    else continue; fi
    name=${BASH_REMATCH[1]}
    target=$(resolve "$name" "$(dirname "$file")" "$quoted")
    if [ -z "$target" ]; then
      [ "$quoted" = 0 ] && continue
      echo "$file:$num: $text: names no file of the tree"
      bad=1
      continue
    fi
    [[ $target == "$row"* || $target == include/* || ${may[$row]} == '*' ]] && continue
    [[ $target == common/* && ( $row == src/* || $row == host/ || $row == tools/* ) ]] && continue
    ok=0
    for allowed in ${may[$row]}; do
      [[ $target == "$allowed"* ]] && ok=1 && break
    done
    ((ok)) && continue
    echo "$file:$num: $text: $row may include ${may[$row]:-nothing else} (the README's Layout table)"
    bad=1
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find src host tools bench examples common -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' \) | sort)

if ((bad)); then
  echo "check_layout: includes that the Layout table does not allow (mend the include or the table)" >&2
  exit 1
fi
echo "check_layout: every include agrees with the Layout table"
