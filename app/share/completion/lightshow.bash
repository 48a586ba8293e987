# Bash completion for lightshow: commands, each command's options (read from its --help), scene
# names for --scene (from `lightshow scenes` of the build on the line), and files by kind.
__lightshow_complete() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local program=${COMP_WORDS[0]} command="" build="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --build) build=${COMP_WORDS[i+1]} ;;
      -*) ;;
      *.json) [ -z "$build" ] && build=${COMP_WORDS[i]} ;;
      *) [ -z "$command" ] && command=${COMP_WORDS[i]} ;;
    esac
  done
  case $prev in
    -s|--scene)
      local names
      names=$("$program" scenes ${build:+"$build"} 2>/dev/null | awk '/^[0-9]+  / { print $1; print $2 }')
      COMPREPLY=($(compgen -W "$names" -- "$cur"))
      return ;;
    --build|--lights|--schedule) COMPREPLY=($(compgen -f -X '!*.json' -- "$cur") $(compgen -d -- "$cur")); return ;;
    --media|--token|--picture|--screenshot) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    -o|--out) COMPREPLY=($(compgen -f -X '!*.@(png|gif|mp4|webm|fseq)' -- "$cur") $(compgen -d -- "$cur")); return ;;
    --display) COMPREPLY=($(compgen -W "window terminal none" -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "png gif fseq" -- "$cur")); return ;;
    --layer) COMPREPLY=($(compgen -W "background bottom" -- "$cur")); return ;;
  esac
  if [ -z "$command" ] && [[ $cur != -* ]]; then
    local commands
    commands=$("$program" help 2>/dev/null | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 }')
    COMPREPLY=($(compgen -W "$commands help" -- "$cur") $(compgen -f -X '!*.json' -- "$cur"))
    return
  fi
  if [[ $cur == -* ]]; then
    local options
    options=$("$program" ${command:-play} --help 2>/dev/null | grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,')
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -X '!*.json' -- "$cur") $(compgen -d -- "$cur"))
}
complete -F __lightshow_complete lightshow
