# Debian 12 packages, one list per use; sourced by ./run and ./test.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libx11-dev)
QT_PACKAGES=(qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev fonts-arphic-uming xdg-utils)
TEST_PACKAGES=(libgtest-dev libgmock-dev xvfb xauth xclip x11-utils)
BENCH_PACKAGES=(libbenchmark-dev libssl-dev)
# The window's X11 receiver and quorvane-send speak to the X server through xcb.
BUILD_PACKAGES+=(libxcb1-dev)
# The window's end-to-end tests click it and find it by its X11 class.
TEST_PACKAGES+=(xdotool)
# docs/make-screenshot.sh photographs the window under Xvfb.
DOCS_PACKAGES=(xvfb xauth xdotool x11-apps netpbm)
