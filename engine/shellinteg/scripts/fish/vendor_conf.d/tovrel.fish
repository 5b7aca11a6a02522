# Shell integration for fish: reports the working folder (OSC 7) and, before
# fish 4, which marks prompts itself, marks prompts and commands (OSC 133).
# Read from the first XDG_DATA_DIRS entry, before the user's configuration.

if set -q TOVREL_SHELL_INTEGRATION_DIR
    if set -q TOVREL_XDG_DATA_DIRS_UNSET
        set -e XDG_DATA_DIRS
        set -e TOVREL_XDG_DATA_DIRS_UNSET
    else
        set -l kept
        for dir in (string split -- : "$XDG_DATA_DIRS")
            if test "$dir" != "$TOVREL_SHELL_INTEGRATION_DIR"
                set -a kept $dir
            end
        end
        set -gx XDG_DATA_DIRS (string join -- : $kept)
    end
    set -e TOVREL_SHELL_INTEGRATION_DIR
end

if status is-interactive
    function __tovrel_report_dir --on-variable PWD
        printf '\e]7;file://%s%s\a' $hostname (string escape --style=url -- $PWD)
    end

    function __tovrel_prompt_dir --on-event fish_prompt
        __tovrel_report_dir
    end

    __tovrel_report_dir

    set -l __tovrel_major (string split -- . $version)[1]
    if string match -qr '^[0-9]+$' -- $__tovrel_major; and test $__tovrel_major -lt 4
        function __tovrel_prompt_start --on-event fish_prompt
            printf '\e]133;A;aid=%s\a' $fish_pid
        end
        function __tovrel_command_start --on-event fish_preexec
            printf '\e]133;C;aid=%s;cmdline_url=%s\a' $fish_pid (string escape --style=url -- $argv[1])
        end
        function __tovrel_command_end --on-event fish_postexec
            printf '\e]133;D;%s;aid=%s\a' $status $fish_pid
        end
    end
end
