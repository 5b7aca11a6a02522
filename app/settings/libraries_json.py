#!/usr/bin/env python3
"""Writes "Libraries.json" for the app: one entry per Debian source package of
the libraries the app links, from the package's copyright file and dpkg's record,
and the same bytes as a C array initialiser for the About pane.

usage: libraries_json.py OUT.json OUT.inc PACKAGE...
"""
import json
import subprocess
import sys


def dpkg_field(package, field):
    try:
        return subprocess.run(["dpkg-query", "-W", "-f=${" + field + "}", package],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return None


def licence_name(copyright_text):
    """The licence of the "Files: *" paragraph of a machine-readable
    copyright file, else of its first paragraph that names one."""
    first = None
    for paragraph in copyright_text.split("\n\n"):
        fields = {}
        for line in paragraph.splitlines():
            if line and not line[0].isspace() and ":" in line:
                key, _, value = line.partition(":")
                fields[key.strip().lower()] = value.strip()
        if "license" in fields and fields["license"]:
            if fields.get("files") == "*":
                return fields["license"]
            if first is None and "files" in fields:
                first = fields["license"]
    return first or "see the licence text"


def source_url(copyright_text):
    for line in copyright_text.splitlines():
        if line.lower().startswith("source:"):
            return line.partition(":")[2].strip()
    return ""


def main():
    out_json, out_inc, packages = sys.argv[1], sys.argv[2], sys.argv[3:]
    libraries = []
    seen = set()
    for package in packages:
        version = dpkg_field(package, "Version")
        if not version:
            continue
        # Binary packages of one source (Qt's core, gui, widgets) are one library.
        name = dpkg_field(package, "source:Package") or package
        if name in seen:
            continue
        seen.add(name)
        try:
            with open(f"/usr/share/doc/{package}/copyright", encoding="utf-8", errors="replace") as f:
                text = f.read().strip()
        except OSError:
            continue
        libraries.append({
            "name": name,
            "version": version,
            "licence": licence_name(text),
            "url": dpkg_field(package, "Homepage") or source_url(text),
            "text": text,
        })
    data = json.dumps(libraries, indent=2, ensure_ascii=False).encode("utf-8")
    with open(out_json, "wb") as f:
        f.write(data)
    with open(out_inc, "w") as f:
        for start in range(0, len(data), 24):
            f.write(",".join(str(b if b < 128 else b - 256) for b in data[start:start + 24]))
            f.write(",\n" if start + 24 < len(data) else "\n")


main()
