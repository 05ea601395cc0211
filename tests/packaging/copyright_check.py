#!/usr/bin/python3
"""Checks packaging/copyright against the source tree it describes.

usage: copyright_check.py SOURCE_DIR

The file must parse strictly in the machine-readable format; every file of
the tree falls under a paragraph whose licence text is given; every
paragraph's patterns name files that exist; the MIT text and holder agree
with LICENSE; the glyph tables and what shows them keep the font's licence.
"""
import os
import pathlib
import re
import subprocess
import sys

from debian import copyright as dep5


def tree_files(root):
    """The tree's files as the repository holds them, else as the folder does."""
    try:
        listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z"], capture_output=True, check=True)
        files = [name for name in listed.stdout.decode().split("\0") if name]
        if files:
            return files
    except (OSError, subprocess.CalledProcessError):
        pass
    files = []
    for folder, subfolders, names in os.walk(root):
        subfolders[:] = [s for s in subfolders if s != ".git" and not s.startswith("build")]
        files += [str(pathlib.Path(folder, n).relative_to(root)) for n in names]
    return files


def words(text):
    return re.sub(r"\s+", " ", text).strip()


def main(root):
    root = pathlib.Path(root)
    faults = []
    with open(root / "packaging" / "copyright", encoding="utf-8") as f:
        parsed = dep5.Copyright(f, strict=True)

    texts = {p.license.synopsis: p.license.text for p in parsed.all_license_paragraphs()}
    for paragraph in parsed.all_files_paragraphs():
        name = paragraph.license.synopsis
        if not (paragraph.license.text or texts.get(name)):
            faults.append(f"{paragraph.files}: no text for the licence {name!r}")
        if not paragraph.copyright:
            faults.append(f"{paragraph.files}: no copyright holder")

    files = tree_files(root)
    for paragraph in parsed.all_files_paragraphs():
        for pattern in paragraph.files:
            if pattern != "*" and not any(paragraph.matches(f) for f in files):
                faults.append(f"{pattern}: names no file of the tree")
    uncovered = [f for f in files if parsed.find_files_paragraph(f) is None]
    faults += [f"{f}: under no paragraph" for f in uncovered]

    # LICENSE and the copyright file say the same.
    license_text = (root / "LICENSE").read_text(encoding="utf-8")
    holder = re.search(r"^Copyright \(c\) (.+)$", license_text, re.M)
    everything = parsed.find_files_paragraph("a file of no other paragraph")
    if everything is None or everything.license.synopsis != "Expat":
        faults.append("the files in general are not under the MIT (Expat) licence")
    elif holder is None or words(everything.copyright) != words(holder.group(1)):
        faults.append(f"holder {everything.copyright!r} differs from LICENSE's")
    permission = license_text[license_text.index("Permission is hereby granted"):]
    if words(texts.get("Expat", "").replace("\n.\n", "\n")) != words(permission):
        faults.append("the Expat text differs from LICENSE")

    # What holds or shows the built-in glyphs carries the font's terms.
    for shown in ["display/glyphs.cpp", "docs/screenshot.png"] + [f for f in files if f.startswith("packaging/icons/")]:
        paragraph = parsed.find_files_paragraph(shown)
        if shown in files and (paragraph is None or paragraph.license.synopsis != "GPL-2"):
            faults.append(f"{shown}: not under the glyphs' GPL-2")

    for fault in faults:
        print(f"packaging/copyright: {fault}")
    print(f"{len(files)} files checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
