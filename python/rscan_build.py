"""The build backend `pip install .` uses (PEP 517): it compiles the Python
module with the library's sources linked into it, for the interpreter that
runs it, and writes the wheel itself. It needs nothing but the standard
library and a C and a C++20 compiler (CC and CXX, default cc and c++), so
that it works offline in a fresh virtualenv (pip install
--no-build-isolation . needs no setuptools or wheel either).

The library's sources are those CMakeLists.txt builds librscan from; the
module exports only PyInit_rscan, so it never binds to (or lends its
symbols to) a librscan loaded in the same process. RSCAN_BUILD_JOBS sets
how many compilers run at once (default: the CPUs), CFLAGS and CXXFLAGS
are added to the flags used here.
"""
import base64
import concurrent.futures
import glob
import hashlib
import io
import os
import re
import shlex
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "rscan"
SUMMARY = "Definitions, imports and paths of Rust source files, through librscan"

# The library's sources and the module's, read from the CMake files that
# build them (the globs of the layers librscan is made of, its C interface's
# files, and the module's own C files), so that the two builds cannot drift
# apart.
def _cmake(path):
    with open(os.path.join(ROOT, path)) as f:
        return f.read()


def _library_sources():
    text = _cmake("CMakeLists.txt")
    patterns = []
    for layer in ("LEX", "SYNTAX", "SCAN", "WIRE"):
        match = re.search(r"file\(GLOB RSCAN_%s_SRC CONFIGURE_DEPENDS\s+([^)]*)\)" % layer, text)
        if match is None:
            raise RuntimeError("CMakeLists.txt gathers no RSCAN_%s_SRC" % layer)
        patterns += match.group(1).split()
    match = re.search(r"add_library\(rscan_capi SHARED\s+([^)]*)\)", text)
    if match is None:
        raise RuntimeError("CMakeLists.txt has no rscan_capi library")
    return patterns + match.group(1).split()


def _module_sources():
    match = re.search(r"Python3_add_library\(rscan_python MODULE WITH_SOABI\s+([^)]*)\)", _cmake("python/CMakeLists.txt"))
    if match is None:
        raise RuntimeError("python/CMakeLists.txt has no rscan_python module")
    return ["python/" + name for name in match.group(1).split()]


def _version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        match = re.search(r"project\(rscan VERSION (\d+)\.(\d+)\.(\d+)", f.read())
    if match is None:
        raise RuntimeError("rscan_build: no project version in CMakeLists.txt")
    return match.groups()


def _tags():
    if sys.implementation.name != "cpython":
        raise RuntimeError("rscan_build: the module is a CPython extension; this is " + sys.implementation.name)
    python = "cp%d%d" % sys.version_info[:2]
    soabi = sysconfig.get_config_var("SOABI") or ""
    match = re.match(r"cpython-(\d+)([a-z]*)", soabi)
    abi = "cp" + match.group(1) + match.group(2) if match else python
    platform = re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())
    return python, abi, platform


def _metadata():
    version = ".".join(_version())
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    return ("Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\nRequires-Python: >=3.8\n"
            "Description-Content-Type: text/markdown\n\n%s" % (NAME, version, SUMMARY, readme))


def _dist_info():
    return "%s-%s.dist-info" % (NAME, ".".join(_version()))


def _run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise RuntimeError("rscan_build: %s failed:\n%s" % (" ".join(map(shlex.quote, command)), done.stdout))


def _compile_module(work):
    """Builds the extension in `work`; returns its path."""
    major, minor, patch = _version()
    include = os.path.join(work, "include", "rscan")
    os.makedirs(include)
    with open(os.path.join(ROOT, "include", "rscan", "version.h.in")) as f:
        header = f.read()
    for key, value in (("PROJECT_VERSION_MAJOR", major), ("PROJECT_VERSION_MINOR", minor),
                       ("PROJECT_VERSION_PATCH", patch), ("PROJECT_VERSION", "%s.%s.%s" % (major, minor, patch))):
        header = header.replace("@%s@" % key, value)
    with open(os.path.join(include, "version.h"), "w") as f:
        f.write(header)
    cc = shlex.split(os.environ.get("CC", "cc"))
    cxx = shlex.split(os.environ.get("CXX", "c++"))
    common = ["-O2", "-fPIC", "-fvisibility=hidden", "-DNDEBUG", "-I" + os.path.join(ROOT, "include"),
              "-I" + os.path.join(work, "include")]
    cxx_flags = cxx + ["-std=c++20", "-fvisibility-inlines-hidden", "-I" + os.path.join(ROOT, "src")] + common + \
        shlex.split(os.environ.get("CXXFLAGS", ""))
    c_flags = cc + ["-std=c11", "-pthread", "-I" + sysconfig.get_paths()["include"]] + common + \
        shlex.split(os.environ.get("CFLAGS", ""))
    jobs = []
    for pattern in _library_sources():
        jobs += [(cxx_flags, path) for path in sorted(glob.glob(os.path.join(ROOT, pattern)))]
    jobs += [(c_flags, os.path.join(ROOT, path)) for path in _module_sources()]
    objects = []
    commands = []
    for i, (flags, path) in enumerate(jobs):
        obj = os.path.join(work, "%03d_%s.o" % (i, os.path.basename(path)))
        objects.append(obj)
        commands.append(flags + ["-c", path, "-o", obj])
    workers = int(os.environ.get("RSCAN_BUILD_JOBS") or os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, workers)) as pool:
        for future in [pool.submit(_run, command) for command in commands]:
            future.result()
    exports = os.path.join(work, "exports.map")
    with open(exports, "w") as f:
        f.write("{ global: PyInit_rscan; local: *; };\n")
    module = os.path.join(work, NAME + sysconfig.get_config_var("EXT_SUFFIX"))
    _run(cxx + ["-shared", "-pthread", "-o", module] + objects +
         ["-Wl,--version-script=" + exports, "-Wl,-z,relro", "-Wl,-z,now"] +
         shlex.split(os.environ.get("LDFLAGS", "")))
    return module


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    path = os.path.join(metadata_directory, _dist_info())
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    return _dist_info()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    python, abi, platform = _tags()
    tag = "%s-%s-%s" % (python, abi, platform)
    wheel_name = "%s-%s-%s.whl" % (NAME, ".".join(_version()), tag)
    with tempfile.TemporaryDirectory(prefix="rscan-build-") as work:
        module = _compile_module(work)
        with open(module, "rb") as f:
            module_data = f.read()
        with open(os.path.join(ROOT, "python", "rscan.pyi"), "rb") as f:
            stubs = f.read()
        info = _dist_info()
        files = [
            (os.path.basename(module), module_data),
            ("rscan.pyi", stubs),
            (info + "/METADATA", _metadata().encode("utf-8")),
            (info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: rscan_build\nRoot-Is-Purelib: false\nTag: %s\n"
                               % tag).encode()),
            (info + "/top_level.txt", b"rscan\n"),
        ]
        record = "".join(_record_line(name, data) + "\n" for name, data in files) + info + "/RECORD,,\n"
        files.append((info + "/RECORD", record.encode()))
        path = os.path.join(wheel_directory, wheel_name)
        with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as wheel:
            for name, data in files:
                entry = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
                entry.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
                entry.compress_type = zipfile.ZIP_DEFLATED
                wheel.writestr(entry, data)
    return wheel_name


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    return prepare_metadata_for_build_wheel(metadata_directory, config_settings)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """`pip install -e .`: the module is compiled, so the wheel is the same
    as build_wheel's; after editing the sources, install again."""
    return build_wheel(wheel_directory, config_settings, metadata_directory)


def build_sdist(sdist_directory, config_settings=None):
    """The sources the wheel is built from: the files git tracks, or, outside
    a checkout, those of the folders the build reads."""
    base = "%s-%s" % (NAME, ".".join(_version()))
    try:
        listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, check=True).stdout.decode().split("\0")
        names = [n for n in listed if n and os.path.isfile(os.path.join(ROOT, n))]
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder in ("src", "include", "python"):
            for parent, _, children in os.walk(os.path.join(ROOT, folder)):
                names += [os.path.relpath(os.path.join(parent, c), ROOT) for c in children]
        names += ["CMakeLists.txt", "README.md", "pyproject.toml"]
    name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as archive:
        for n in sorted(names):
            archive.add(os.path.join(ROOT, n), arcname=base + "/" + n)
        info = tarfile.TarInfo(base + "/PKG-INFO")
        data = _metadata().encode("utf-8")
        info.size = len(data)
        archive.addfile(info, io.BytesIO(data))
    return name
