# bash completion for ybasm, ybdis and ybbind (installed once per command).
_yb_tools() {
    local cur prev words cword
    _init_completion 2>/dev/null || {
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
    }
    local cmd=${COMP_WORDS[0]##*/} opts
    case $cmd in
    ybasm) opts="-o --output -b --bind -r --runtime --no-strip -h --help -V --version" ;;
    ybdis) opts="-o --output -s --summary --no-comments -h --help -V --version" ;;
    ybbind) opts="-o --output -r --runtime -x --extract -f --force --no-strip -h --help -V --version" ;;
    esac
    case $prev in
    -o|--output|-r|--runtime)
        COMPREPLY=($(compgen -f -- "$cur"))
        return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    elif [[ $cmd == ybasm ]]; then
        # Sources first; plain files when there are none.
        COMPREPLY=($(compgen -f -X '!*.ybs' -- "$cur") $(compgen -d -- "$cur"))
        [[ ${#COMPREPLY[@]} -eq 0 ]] && COMPREPLY=($(compgen -f -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _yb_tools ybasm ybdis ybbind
