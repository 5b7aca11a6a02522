# Shell integration for bash: marks prompts and commands (OSC 133) and reports
# the working folder (OSC 7) to the terminal.
#
# An injected shell reads this file first, through ENV in POSIX mode; it then
# leaves POSIX mode and reads the login files bash would have read. It may also
# be sourced by hand from ~/.bashrc, which only sets up the marks.

[[ $- == *i* ]] || return 0

if [[ -n ${TOVREL_BASH_INJECT-} ]]; then
  builtin unset TOVREL_BASH_INJECT ENV
  if [[ -n ${TOVREL_ENV+set} ]]; then
    builtin export ENV="$TOVREL_ENV"
    builtin unset TOVREL_ENV
  fi
  builtin set +o posix
  # POSIX mode turned this on, and leaving POSIX mode does not turn it off.
  builtin shopt -u inherit_errexit 2>/dev/null
  if [[ -n ${TOVREL_UNEXPORT_HISTFILE-} ]]; then
    builtin export -n HISTFILE
    builtin unset TOVREL_UNEXPORT_HISTFILE
  fi
  if builtin shopt -q login_shell; then
    [[ -r /etc/profile ]] && builtin source /etc/profile
    for _tovrel_file in ~/.bash_profile ~/.bash_login ~/.profile; do
      if [[ -r $_tovrel_file ]]; then
        builtin source "$_tovrel_file"
        break
      fi
    done
    builtin unset _tovrel_file
  fi
fi

# Percent-encodes $1 byte by byte into _tovrel_encoded.
_tovrel_encode() {
  builtin local LC_ALL=C s="$1" out= c i
  for (( i = 0; i < ${#s}; i++ )); do
    c=${s:i:1}
    case $c in
      [A-Za-z0-9._~/-]) out+=$c ;;
      *) builtin printf -v c '%%%02X' "'$c"; out+=$c ;;
    esac
  done
  _tovrel_encoded=$out
}

# OSC 7 with the working folder, encoded again only when the folder changed.
_tovrel_report_dir() {
  if [[ $PWD != "${_tovrel_pwd-}" ]]; then
    _tovrel_encode "$PWD"
    _tovrel_pwd=$PWD
    _tovrel_pwd_url=$_tovrel_encoded
  fi
  builtin printf '\e]7;file://%s%s\a' "${HOSTNAME-}" "$_tovrel_pwd_url"
}

# First at every prompt: ends the last command with its status and passes the
# status on, so the user's prompt commands still see it.
_tovrel_precmd() {
  builtin local s=$?
  builtin printf '\e]133;D;%s;aid=%s\a' "$s" "$_tovrel_aid"
  _tovrel_report_dir
  return "$s"
}

# Last at every prompt: puts the prompt marks around PS1 and the command-start
# mark at the end of PS0 again, whatever rewrote them since.
_tovrel_prompt() {
  builtin local s=$?
  PS1=${PS1-}
  PS1=${PS1//"$_tovrel_ps1_start"/}
  PS1=$_tovrel_ps1_start${PS1//"$_tovrel_ps1_end"/}$_tovrel_ps1_end
  PS0=${PS0-}
  PS0=${PS0//"$_tovrel_ps0_mark"/}$_tovrel_ps0_mark
  return "$s"
}

if (( BASH_VERSINFO[0] > 4 || (BASH_VERSINFO[0] == 4 && BASH_VERSINFO[1] >= 4) )) &&
    [[ -z ${_tovrel_aid-} && ${PS1-} != *']133;'* && ${PS0-} != *']133;'* ]]; then
  _tovrel_aid=$$
  _tovrel_ps1_start='\['$'\e'']133;A;aid='$_tovrel_aid$'\a''\]'
  _tovrel_ps1_end='\['$'\e'']133;B'$'\a''\]'
  # PS0 is expanded when printed, so the start time is read then. The locale
  # may write EPOCHREALTIME with a comma, hence only its digits are kept.
  _tovrel_ps0_mark=$'\e'']133;C;aid='$_tovrel_aid
  if [[ -n ${EPOCHREALTIME-} ]]; then
    _tovrel_ps0_mark+=';tovrel_started=$(( ${EPOCHREALTIME//[!0-9]/} / 1000 ))'
  fi
  _tovrel_ps0_mark+=$'\a'
  if (( BASH_VERSINFO[0] > 5 || (BASH_VERSINFO[0] == 5 && BASH_VERSINFO[1] >= 1) )); then
    PROMPT_COMMAND=(_tovrel_precmd "${PROMPT_COMMAND[@]}" _tovrel_prompt)
  else
    PROMPT_COMMAND=$'_tovrel_precmd\n'${PROMPT_COMMAND:+$PROMPT_COMMAND$'\n'}'_tovrel_prompt'
  fi
fi
