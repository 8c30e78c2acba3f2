# bash completion for veltocust(1): commands, options, their values, lint's
# check ids, and for the commands about one PATH the paths below the
# configuration directories, when asking the tool for them is cheap.
# Made from the tool's tables by veltocust --print-doc bash-completion.

_veltocust_commands="dirs find find-all explain cota-dirs download region paths policy lint delta matrix report compare cat cache"
_veltocust_global_options="--data-source --prop --root --map --image --slot --source-map --source-root --verbose -v --no-pager --json --color --help -h --version"

# The options of one command, besides the global ones.
_veltocust_command_options() {
  case "$1" in
    dirs) echo "--media" ;;
    find) echo "--media" ;;
    find-all) echo "--media" ;;
    explain) echo "--media" ;;
    download) echo "--vendor --explain" ;;
    policy) echo "--media" ;;
    lint) echo "--media --fail-level --ignore --ignore-path --format --paths --baseline --write-baseline --config --list-checks --explain" ;;
    delta) echo "--media --ignore-path --type --layer --diff --multi" ;;
    matrix) echo "--media --multi" ;;
    report) echo "--media --output -o" ;;
    compare) echo "--media --content --diff --policy-file" ;;
    cat) echo "--media --all --binary" ;;
  esac
}

# A word as the shell will pass it, its quotes and backslashes taken away,
# without evaluating anything in it: "my\ dev", 'my dev' -> my dev.
_veltocust_dequote() {
  local word=$1 out="" quote="" ch i
  for ((i = 0; i < ${#word}; i++)); do
    ch=${word:i:1}
    if [ -n "$quote" ]; then
      if [ "$ch" = "$quote" ]; then
        quote=""
      elif [ "$quote" = '"' ] && [ "$ch" = '\' ] && [[ ${word:i+1:1} == [\\\"\$\`] ]]; then
        ((i++))
        out+=${word:i:1}
      else
        out+=$ch
      fi
    elif [ "$ch" = "'" ] || [ "$ch" = '"' ]; then
      quote=$ch
    elif [ "$ch" = '\' ]; then
      ((i++))
      out+=${word:i:1}
    else
      out+=$ch
    fi
  done
  printf '%s' "$out"
}

# Paths that complete cur below each directory of the list, asked of the
# tool with the view the command line names (never when that would extract
# a partition image).
_veltocust_config_paths() {
  local cur=$1; shift
  local view=() root="" i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=$(_veltocust_dequote "${COMP_WORDS[i]}")
    case "$word" in
      --image|--image=*) return ;;
      --root|--data-source|--map|--source-map|--source-root)
        local value
        value=$(_veltocust_dequote "${COMP_WORDS[i+1]}")
        view+=("$word" "$value"); [ "$word" = --root ] && root=$value; ((i++)) ;;
      --root=*) view+=("$word"); root=${word#--root=} ;;
      --data-source=*|--map=*|--source-map=*|--source-root=*|--media) view+=("$word") ;;
    esac
  done
  root=${root%/}
  local slot dir candidate
  while read -r slot dir; do
    case "$dir" in \"*) continue ;; esac  # a quoted, odd directory: not worth completing
    while IFS= read -r candidate; do
      [ -n "$candidate" ] || continue
      local relative=${candidate#"$root$dir/"}
      [ -d "$candidate" ] && relative+=/
      COMPREPLY+=("$relative")
    done < <(compgen -f -- "$root$dir/$cur")
  done < <(veltocust "${view[@]}" dirs 2>/dev/null)
  # The same path below several directories is one completion.
  mapfile -t COMPREPLY < <(printf '%s\n' "${COMPREPLY[@]}" | sort -u)
  compopt -o nospace 2>/dev/null
}

# Completes the value of the option $2 of the command $1; fails for an
# option that takes none.
_veltocust_value() {
  local cur=$3
  case "$1 $2" in
    "lint --explain") mapfile -t COMPREPLY < <(compgen -W "policy-source policy-refused policy-line-break policy-blank policy-empty-entry policy-over-limit policy-relative policy-duplicate view-empty dir-missing path-too-long effective-not-regular dangling-link identical-override version-missing version-unparsable version-shape-mismatch version-ambiguous version-overflow version-key cota-marker" -- "$cur"); return ;;
  esac
  case "$2" in
    --data-source) mapfile -t COMPREPLY < <(compgen -W "system vendor" -- "$cur") ;;
    --prop) ;;
    --root) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
    --map) ;;
    --image) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    --slot) mapfile -t COMPREPLY < <(compgen -W "a b" -- "$cur") ;;
    --source-map) ;;
    --source-root) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
    --color) mapfile -t COMPREPLY < <(compgen -W "auto always never" -- "$cur") ;;
    --fail-level) mapfile -t COMPREPLY < <(compgen -W "error warning note" -- "$cur") ;;
    --ignore) mapfile -t COMPREPLY < <(compgen -W "policy-source policy-refused policy-line-break policy-blank policy-empty-entry policy-over-limit policy-relative policy-duplicate view-empty dir-missing path-too-long effective-not-regular dangling-link identical-override version-missing version-unparsable version-shape-mismatch version-ambiguous version-overflow version-key cota-marker" -- "$cur") ;;
    --ignore-path) ;;
    --format) mapfile -t COMPREPLY < <(compgen -W "text gcc json sarif codequality" -- "$cur") ;;
    --paths) mapfile -t COMPREPLY < <(compgen -W "host device both" -- "$cur") ;;
    --baseline) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    --write-baseline) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    --config) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    --type)
      # KINDS separated by commas: complete the last one.
      local done=${cur%"${cur##*,}"}
      mapfile -t COMPREPLY < <(compgen -P "$done" -W "overridden identical shadowed dangling too-long" -- "${cur##*,}")
      compopt -o nospace 2>/dev/null ;;
    --layer) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
    --output|-o) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    --policy-file) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    *) return 1 ;;
  esac
}

_veltocust() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  # The command is the first word that is neither an option nor an option's value.
  local command="" operands=0 i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case "$word" in
      --data-source|--prop|--root|--map|--image|--slot|--source-map|--source-root|--color|--fail-level|--ignore|--ignore-path|--format|--paths|--baseline|--write-baseline|--config|--type|--layer|--output|-o|--policy-file) ((i++)) ;;
      --explain) [ "$command" = lint ] && ((i++)) ;;
      -*) ;;
      *) if [ -z "$command" ]; then command=$word; else ((operands++)); fi ;;
    esac
  done
  _veltocust_value "$command" "$prev" "$cur" && return
  if [[ "$cur" == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$_veltocust_global_options $(_veltocust_command_options "$command")" -- "$cur")
    return
  fi
  case "$command" in
    "") mapfile -t COMPREPLY < <(compgen -W "$_veltocust_commands" -- "$cur") ;;
    cache) [ "$operands" -eq 0 ] && mapfile -t COMPREPLY < <(compgen -W "clean" -- "$cur") ;;
    find|find-all|explain|cat) [ "$operands" -eq 0 ] && _veltocust_config_paths "$cur" ;;
  esac
}

complete -F _veltocust veltocust
