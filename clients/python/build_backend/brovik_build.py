"""The package's build backend: writes the wheel with the standard library alone, so
`pip install ./clients/python` needs neither network nor setuptools (PEP 517, in-tree)."""
import base64
import hashlib
import os
import re
import zipfile

NAME = "brovik"
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # clients/python
PACKAGE = os.path.join(HERE, NAME)


def _version():
    with open(os.path.join(PACKAGE, "_actions.py"), encoding="utf-8") as f:
        return re.search(r'^DAEMON_VERSION = "([^"]+)"', f.read(), re.M).group(1)


def _metadata():
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {_version()}\n"
        "Summary: Client for brovikd: one method per action, typed replies, errors by kind\n"
        "Requires-Python: >=3.9\n"
    )


def _wheel(directory, files):
    """Writes the wheel of files ({path in the wheel: bytes}) into directory; returns its name."""
    version = _version()
    info = f"{NAME}-{version}.dist-info"
    files = dict(files)
    files[f"{info}/METADATA"] = _metadata().encode()
    files[f"{info}/WHEEL"] = (
        "Wheel-Version: 1.0\nGenerator: brovik_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    ).encode()
    files[f"{info}/top_level.txt"] = f"{NAME}\n".encode()
    record = ""
    for path, data in files.items():
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record += f"{path},sha256={digest},{len(data)}\n"
    files[f"{info}/RECORD"] = (record + f"{info}/RECORD,,\n").encode()
    wheel_name = f"{NAME}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as z:
        for path, data in files.items():
            z.writestr(zipfile.ZipInfo(path, date_time=(2020, 1, 1, 0, 0, 0)), data)
    return wheel_name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = {}
    for name in sorted(os.listdir(PACKAGE)):
        if name.endswith(".py") or name == "py.typed":
            with open(os.path.join(PACKAGE, name), "rb") as f:
                files[f"{NAME}/{name}"] = f.read()
    return _wheel(wheel_directory, files)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A .pth line puts clients/python on sys.path: the package is used from the tree.
    return _wheel(wheel_directory, {f"_{NAME}_editable.pth": (HERE + "\n").encode()})
