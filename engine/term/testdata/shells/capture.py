#!/usr/bin/env python3
"""Records what bash, zsh and fish print on a terminal with the shell
integration of engine/shellinteg loaded, for the emulator's mark tests.

    python3 engine/term/testdata/shells/capture.py   (from the repository root)

Each shell runs on a fresh pseudo-terminal (80x24) with a throwaway home
whose startup files only set a short prompt, is given the commands below
one by one (each after the previous prompt's 133;A mark), and its output
is written byte for byte to <shell>.out. This machine's host name, which
the shells put in their OSC 7 reports, goes to hostname.txt.

The shell is started the way the integration's inject() starts it: a login
shell, with bash in POSIX mode and ENV naming the script, zsh with ZDOTDIR
naming the zsh folder, fish with the integration folder first in
XDG_DATA_DIRS.
"""
import fcntl
import os
import pty
import select
import socket
import struct
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "../../../.."))
SCRIPTS = os.path.join(ROOT, "engine/shellinteg/scripts")

LONG = "echo " + "x" * 90  # wraps on 80 columns
COMMANDS = ["echo hello", "false", "cd /tmp", "printf 'a\\nb\\n'", "sh -c 'exit 7'", LONG, "exit"]

RC = {
    "bash": {".bash_profile": "PS1='$ '\n"},
    "zsh": {".zshrc": "PS1='%% '\nunsetopt PROMPT_SP\n"},
    "fish": {".config/fish/config.fish": "set -g fish_greeting ''\nfunction fish_prompt; printf '> '; end\n"},
}


def launch(shell, home):
    env = {
        "HOME": home,
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "TERM": "xterm-256color",
        "LANG": "C.UTF-8",
        "USER": os.environ.get("USER", "user"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
    }
    args = ["-" + shell]
    if shell == "bash":
        args.append("--posix")
        env.update({
            "HISTFILE": os.path.join(home, ".bash_history"),
            "TOVREL_UNEXPORT_HISTFILE": "1",
            "ENV": os.path.join(SCRIPTS, "bash/tovrel.bash"),
            "TOVREL_BASH_INJECT": "1",
        })
    elif shell == "zsh":
        env["ZDOTDIR"] = os.path.join(SCRIPTS, "zsh")
    elif shell == "fish":
        env.update({
            "TOVREL_XDG_DATA_DIRS_UNSET": "1",
            "XDG_DATA_DIRS": SCRIPTS + ":/usr/local/share:/usr/share",
            "TOVREL_SHELL_INTEGRATION_DIR": SCRIPTS,
        })
    return "/usr/bin/" + shell, args, env


def capture(shell):
    with tempfile.TemporaryDirectory() as home:
        for name, text in RC[shell].items():
            path = os.path.join(home, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        path, args, env = launch(shell, home)
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(home)
            os.execve(path, args, env)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        out = bytearray()
        deadline = time.monotonic() + 30

        def read_until(done):
            while not done():
                left = deadline - time.monotonic()
                if left <= 0:
                    sys.exit(f"{shell}: timed out; got {bytes(out)!r}")
                ready, _, _ = select.select([fd], [], [], left)
                if not ready:
                    continue
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    return False
                if not chunk:
                    return False
                out.extend(chunk)
            return True

        prompts = lambda: out.count(b"\x1b]133;A")
        read_until(lambda: prompts() >= 1)
        for cmd in COMMANDS:
            seen = prompts()
            time.sleep(0.2)  # let the line editor settle before typing
            os.write(fd, cmd.encode() + b"\r")
            if cmd == "exit":
                read_until(lambda: False)
            else:
                read_until(lambda: prompts() > seen)
        os.waitpid(pid, 0)
        with open(os.path.join(HERE, shell + ".out"), "wb") as f:
            f.write(out)


def main():
    for shell in sys.argv[1:] or ["bash", "zsh", "fish"]:
        capture(shell)
    with open(os.path.join(HERE, "hostname.txt"), "w") as f:
        f.write(socket.gethostname() + "\n")


if __name__ == "__main__":
    main()
