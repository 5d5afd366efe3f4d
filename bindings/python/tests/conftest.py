"""Fixtures of the binding's tests, run by the build (bindings/CMakeLists.txt)
inside a network namespace of their own: the emulator serves a page on
127.0.0.1:1947 only for the tests that ask for it."""

import os
import shutil
import subprocess
import tempfile
import time

import pytest


def _env(name):
    value = os.environ.get(name)
    if not value:
        pytest.skip(f"{name} is not set (run through the build's tests)")
    return value


@pytest.fixture
def serve():
    """serve(PAGE, OPTION...) starts the emulator on PAGE until the test ends."""
    started = []

    def start(page, *options):
        ready = os.path.join(tempfile.mkdtemp(), "ready")
        proc = subprocess.Popen([_env("KOVHASP_LM_EMULATOR"), *options, "--ready", ready, page])
        started.append(proc)
        deadline = time.monotonic() + 30
        while not os.path.exists(ready):
            if proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the licence manager emulator did not start")
            time.sleep(0.02)
        shutil.rmtree(os.path.dirname(ready), ignore_errors=True)

    yield start
    for proc in started:
        proc.kill()  # a stalled one would hold its connection to the end
        proc.wait()


@pytest.fixture
def sample(serve):
    """The sample page, served."""
    serve(_env("KOVHASP_SAMPLE_PAGE"))


def read_table(path):
    """A layout table, {"FeatRecord": 96, "FeatRecord.ven": 88, ...}."""
    with open(path) as f:
        return {name: int(value) for name, value in (line.split() for line in f if line.strip())}


@pytest.fixture
def layouts():
    return tuple(read_table(_env(v)) for v in ("KOVHASP_LAYOUT", "KOVHASP_LAYOUT32", "KOVHASP_LAYOUT_WIN64"))


@pytest.fixture
def env():
    return _env
