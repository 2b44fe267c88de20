# Shared by the scripts in this folder: installs what the build needs and
# configures and builds a tree. Source it; do not run it.

KESTRELPIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KESTRELPIX_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libqt6sql6-sqlite libsqlite3-dev
    nlohmann-json3-dev qtkeychain-qt6-dev libcurl4-openssl-dev zlib1g-dev libzstd-dev libjemalloc-dev
    fonts-dejavu-core
    curl time python3
    # Lets the keyring test run a private, unlocked keyring of its own.
    dbus-daemon gnome-keyring libsecret-1-0
)
# What ./scripts/package needs besides the build: dpkg-shlibdeps (dpkg-dev)
# finds the packages of the libraries the programs load, and CPack picks the
# programs out with file.
KESTRELPIX_PACKAGING_PACKAGES=(dpkg-dev file)

# Installs the Debian packages named (or the build's own) that are missing.
ensure_packages() {
    local wanted=("$@")
    [ ${#wanted[@]} -eq 0 ] && wanted=("${KESTRELPIX_PACKAGES[@]}")
    local missing=()
    local p
    for p in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
            sudo=(sudo)
        else
            echo "These packages are missing: ${missing[*]}" >&2
            echo "Install them with:" >&2
            echo "  sudo apt-get install -y ${missing[*]}" >&2
            exit 1
        fi
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" \
        || { "${sudo[@]}" apt-get update && "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
             apt-get install -y --no-install-recommends "${missing[@]}"; }
}

# configure_and_build <build dir> [extra cmake arguments...]
# A tree configured with other arguments is configured again: an option
# given once (say a sanitizer) must not stay in force after it is dropped, nor
# a new one be ignored because the tree already exists. The arguments of the
# last configuration are kept in a stamp file in the tree.
configure_and_build() {
    local dir="$1"; shift
    local stamp="$dir/kestrelpix-configure-arguments"
    local wanted
    wanted="$(printf '%s\n' -G Ninja "$@")"
    if [ ! -f "$dir/build.ninja" ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
        # Options dropped since the last run would stay in the cache.
        rm -f "$dir/CMakeCache.txt" "$stamp"
        cmake -S "$KESTRELPIX_ROOT" -B "$dir" -G Ninja "$@"
        printf '%s\n' "$wanted" > "$stamp"
    fi
    cmake --build "$dir" --parallel "$(nproc)"
}
