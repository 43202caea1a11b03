# Shared set-up of the run and test commands: Debian packages, the CPython
# 3.12 interpreter, the development environment and the build.
# Sourced by scripts/run and scripts/test; expects ROOT to be the checkout.

# Debian packages the project needs; installed when missing.
PKGRELAY_DEBIAN_PACKAGES=(cmake g++ make python3-pytest twine python3-build python3-setuptools
                          python3-wheel valgrind)

ensure_debian_packages() {
    local missing=()
    local package
    for package in "${PKGRELAY_DEBIAN_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing Debian packages: ${missing[*]}" >&2
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Need root (or sudo) to install: ${missing[*]}" >&2; return 1; }
        sudo=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" >&2 ||
        { "${sudo[@]}" apt-get update >&2 && "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" >&2; }
}

# CPython 3.12 with headers: PKGRELAY_PYTHON when set, else a python3.12 on
# PATH that runs, else the newest 3.12 that pyenv has.
find_python312() {
    if [ -n "${PKGRELAY_PYTHON:-}" ]; then
        echo "$PKGRELAY_PYTHON"
        return 0
    fi
    if command -v python3.12 >/dev/null && python3.12 -c "" 2>/dev/null; then
        command -v python3.12
        return 0
    fi
    local candidate
    candidate=$(ls -d "$(pyenv root 2>/dev/null)"/versions/3.12*/bin/python3.12 2>/dev/null | sort -V | tail -n 1)
    if [ -z "$candidate" ]; then
        echo "CPython 3.12 not found: set PKGRELAY_PYTHON to its python3.12" >&2
        return 1
    fi
    echo "$candidate"
}

# A 3.12 virtual environment in build/venv that sees Debian's pure-Python
# packages (pytest, twine, build) through a .pth file in its own
# site-packages. That folder comes after the venv's own pip on sys.path, so
# 3.12's pip stays in charge; Debian's folder must never go on PYTHONPATH or
# into the user site, where Debian's pip would shadow it.
ensure_venv() {
    local python=$1
    VENV="$ROOT/build/venv"
    if [ ! -x "$VENV/bin/python" ]; then
        "$python" -m venv --system-site-packages "$VENV" >&2
    fi
    local site
    site=$("$VENV/bin/python" -c "import sysconfig; print(sysconfig.get_paths()['purelib'])")
    echo /usr/lib/python3/dist-packages > "$site/debian-dist-packages.pth"
    VENV_PYTHON="$VENV/bin/python"
}

# Configures and builds the module; extra arguments go to CMake.
build_module() {
    local build_dir=$1
    shift
    cmake -S "$ROOT" -B "$build_dir" -DPython3_EXECUTABLE="$PYTHON312" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >&2
    cmake --build "$build_dir" -j "$(nproc)" >&2
}

setup_all() {
    ensure_debian_packages
    PYTHON312=$(find_python312)
    ensure_venv "$PYTHON312"
}
