# Shell integration for zsh: marks prompts and commands (OSC 133) and reports
# the working folder (OSC 7) to the terminal. Loaded by the injected .zshenv,
# or sourced by hand from ~/.zshrc.

builtin autoload -Uz add-zsh-hook
builtin zmodload zsh/datetime 2>/dev/null

typeset -g _tovrel_aid=$$

# Percent-encodes $1 byte by byte into _tovrel_encoded.
_tovrel_encode() {
  builtin emulate -L zsh
  builtin setopt no_multibyte
  local s=$1 out= c h
  local -i i
  for (( i = 1; i <= ${#s}; i++ )); do
    c=${s[i]}
    if [[ $c == [A-Za-z0-9._~/-] ]]; then
      out+=$c
    else
      builtin printf -v h '%%%02X' "'$c"
      out+=$h
    fi
  done
  typeset -g _tovrel_encoded=$out
}

# OSC 7 with the working folder, encoded again only when the folder changed.
_tovrel_report_dir() {
  builtin emulate -L zsh
  if [[ $PWD != ${_tovrel_pwd-} ]]; then
    _tovrel_encode $PWD
    typeset -g _tovrel_pwd=$PWD _tovrel_pwd_url=$_tovrel_encoded
  fi
  builtin printf '\e]7;file://%s%s\a' $HOST $_tovrel_pwd_url
}

# First precmd function: ends the last command with its status and passes
# the status on to the user's precmd functions.
_tovrel_precmd() {
  local -i s=$?
  builtin printf '\e]133;D;%d;aid=%s\a' $s $_tovrel_aid
  _tovrel_report_dir
  return s
}

# Last precmd function: puts the prompt marks around PS1 again, whatever
# rewrote it since.
_tovrel_prompt() {
  local -i s=$?
  builtin emulate -L zsh
  local start=$'%{\e]133;A;aid='$_tovrel_aid$'\a%}' end=$'%{\e]133;B\a%}'
  PS1=${PS1//$start/}
  PS1=$start${PS1//$end/}$end
  return s
}

# Command start: the start time in Unix milliseconds and the command line.
_tovrel_preexec() {
  builtin emulate -L zsh
  local -i started=0
  (( ${+epochtime} )) && started=$(( epochtime[1] * 1000 + epochtime[2] / 1000000 ))
  _tovrel_encode $1
  builtin printf '\e]133;C;aid=%s;tovrel_started=%d;cmdline_url=%s\a' $_tovrel_aid $started $_tovrel_encoded
}

# Runs once, at the first prompt, after every startup file: from then on our
# precmd functions run first and last, around the user's own.
_tovrel_install() {
  builtin emulate -L zsh
  add-zsh-hook -d precmd _tovrel_install
  if [[ $PS1 != *']133;'* ]]; then
    precmd_functions=(_tovrel_precmd ${precmd_functions:#_tovrel_(precmd|prompt)} _tovrel_prompt)
    add-zsh-hook preexec _tovrel_preexec
    _tovrel_prompt
  fi
  _tovrel_report_dir
}
add-zsh-hook precmd _tovrel_install
