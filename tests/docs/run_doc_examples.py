"""Builds and runs every example of the docs, so that none can rot.

A fenced block whose info string is "cpp run", "python run" or "sh run" is
an example: it is written to a file as it stands, a C++ one compiled against
the built libraries, a shell one run by bash -e with the built tobrix tool
first on PATH, and each run in a folder that holds a clip.mp4 and a clip.avi of
three seconds at 25 frames a second, with one virtual camera. It must exit
with 0. Blocks of other kinds are text.
"""
import argparse
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

BLOCK = re.compile(r"^```(\w+) run\n(.*?)^```$", re.S | re.M)
CAMERAS = "Test Camera:320x240@30"


def examples(docs):
    for page in sorted(pathlib.Path(docs).glob("*.md")):
        for number, match in enumerate(BLOCK.finditer(page.read_text()), 1):
            yield page.name, number, match.group(1), match.group(2)


def make_clips(folder):
    for name, codec in (("clip.mp4", "mpeg4"), ("clip.avi", "mjpeg")):
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=320x240:rate=25:duration=3", "-c:v", codec, "-q:v", "3",
                        os.path.join(folder, name)], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--docs", required=True)
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--cxx-flags", default="")
    parser.add_argument("--include", action="append", default=[])
    parser.add_argument("--library", action="append", default=[], help="a shared library to link")
    parser.add_argument("--python", help="the interpreter; without it Python examples are left out")
    parser.add_argument("--python-path", default="")
    parser.add_argument("--tool-dir", required=True, help="where the built tobrix tool is")
    options = parser.parse_args()

    found = list(examples(options.docs))
    if not found:
        sys.exit("no examples found in " + options.docs)
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        make_clips(folder)
        environment = dict(os.environ, TOBRIX_VIRTUAL_CAMERAS=CAMERAS)
        environment.pop("TOBRIX_DBG", None)
        environment["PATH"] = options.tool_dir + os.pathsep + environment.get("PATH", "")
        if options.python_path:
            environment["PYTHONPATH"] = options.python_path
        for page, number, language, text in found:
            name = f"{page} example {number} ({language})"
            source = os.path.join(folder, f"example{number}_{page[:-3]}")
            if language == "cpp":
                program = source
                with open(source + ".cpp", "w") as file:
                    file.write(text)
                library_dirs = sorted({os.path.dirname(library) for library in options.library})
                command = [options.cxx, "-std=c++20", *shlex.split(options.cxx_flags), source + ".cpp", "-o", program,
                           *(f"-I{path}" for path in options.include), *options.library,
                           *(f"-Wl,-rpath,{path}" for path in library_dirs)]
                built = subprocess.run(command, capture_output=True, text=True)
                if built.returncode != 0:
                    print(f"FAIL {name} does not build:\n{built.stderr}")
                    failures += 1
                    continue
                run = [program]
            elif language == "python":
                if not options.python:
                    print(f"skip {name}: no Python module in this build")
                    continue
                with open(source + ".py", "w") as file:
                    file.write(text)
                run = [options.python, source + ".py"]
            elif language == "sh":
                with open(source + ".sh", "w") as file:
                    file.write(text)
                run = ["bash", "-e", "-o", "pipefail", source + ".sh"]
            else:
                print(f"FAIL {name}: no way to run {language}")
                failures += 1
                continue
            result = subprocess.run(run, cwd=folder, env=environment, capture_output=True, text=True, timeout=120)
            if result.returncode != 0:
                print(f"FAIL {name} exits with {result.returncode}:\n{result.stdout}{result.stderr}")
                failures += 1
            else:
                print(f"ok   {name}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
