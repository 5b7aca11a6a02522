# Read first by an injected zsh, because ZDOTDIR names this folder: hands
# ZDOTDIR back to the user, reads the user's own .zshenv, and loads the
# integration in interactive shells. zsh then reads the user's other startup
# files from the user's own folder.

_tovrel_dir=$ZDOTDIR
if [[ -n ${TOVREL_ZDOTDIR+set} ]]; then
  builtin export ZDOTDIR=$TOVREL_ZDOTDIR
else
  builtin unset ZDOTDIR
fi
builtin unset TOVREL_ZDOTDIR

if [[ -f ${ZDOTDIR:-$HOME}/.zshenv ]]; then
  builtin source ${ZDOTDIR:-$HOME}/.zshenv
fi

if [[ -o interactive && -r $_tovrel_dir/tovrel.zsh ]]; then
  builtin source $_tovrel_dir/tovrel.zsh
fi
builtin unset _tovrel_dir
