# Set-up, build and tests on Debian 12. `make run` and `make test` do everything
# from a fresh machine: missing packages are installed first.

BUILD     ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
JOBS      ?= $(shell nproc)
# Twice as many tests as cores: most of them wait (on servers, shells, X),
# and on two cores the suite took 337 s at one test a core and 195 s at two.
CTEST_JOBS ?= $(shell echo $$(( 2 * $(JOBS) )))

# Build tools, libraries, and the real peers the tests talk to.
PACKAGES := \
	build-essential cmake ninja-build pkg-config mold \
	googletest libgtest-dev libgmock-dev libbenchmark-dev \
	postgresql-15 libpq-dev \
	libprotobuf-dev protobuf-compiler nlohmann-json3-dev libre2-dev libfmt-dev \
	libutf8proc-dev libcli11-dev libssl-dev libssh-dev libvterm-dev unicode-data bzip2 zlib1g-dev tcsh \
	bash zsh fish openssh-server openssh-client openssh-sftp-server xdg-user-dirs \
	inetutils-telnetd socat tmux git file bsdutils procps locales python3 ncurses-bin iproute2 \
	libplist-dev libplist-utils fonts-jetbrains-mono fonts-firacode fonts-naver-d2coding fonts-font-awesome \
	libfontconfig-dev libfreetype-dev libharfbuzz-dev libicu-dev fonts-dejavu-core \
	fonts-noto-cjk fonts-noto-color-emoji fonts-powerline libharfbuzz-bin vim less htop \
	qt6-base-dev qt6-svg-dev qt6-webengine-dev qt6-qpa-plugins libgl-dev libxkbcommon-dev xvfb xauth xdotool xclip x11-xkb-utils \
	libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-bin libsystemd-dev \
	libcmark-gfm-dev libcmark-gfm-extensions-dev cmark-gfm \
	libx11-dev libxext-dev libxss-dev libxdamage-dev libxtst-dev xterm python3-dbusmock xprintidle libcurl4-openssl-dev \
	desktop-file-utils librsvg2-bin python3-cryptography libpam0g-dev \
	libpam-oath oathtool python3-botocore libsqlite3-dev libcpp-httplib-dev libexpat1-dev trash-cli libglib2.0-bin \
	shared-mime-info xdg-utils dunst zip unzip libarchive-tools xz-utils zstd busybox nodejs \
	g++-aarch64-linux-gnu qemu-user-static \
	libvips-tools imagemagick ffmpeg poppler-utils qt6-pdf-dev

# `make fuzz` and `make tsan` build with clang 16 (libFuzzer has no g++
# counterpart).
CLANG_PACKAGES := clang-16 libclang-rt-16-dev

SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

.PHONY: deps install-packages configure build test build-cost asan tsan fuzz bench keeper-layout run screenshots install uninstall clean

# Debian's arm64 builds of the libraries the linux-arm64 keeper links.
ARM64_SYSROOT ?= $(CURDIR)/.deps/sysroot-arm64

deps:
	@$(MAKE) --no-print-directory install-packages WANT="$(PACKAGES)"
	@$(SUDO) sh engine/cmd/tovrel-keeper/arm64_sysroot.sh "$(ARM64_SYSROOT)"

install-packages:
	@missing=""; \
	for p in $(WANT); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

# The tests' build treats warnings as errors, so none creeps in. Integration
# tests drive real shells, keepers and servers; one retry keeps a loaded
# machine's scheduling from failing the run. A test that fails twice fails.
test: deps configure
	@grep -q '^NORVO_WERROR:BOOL=ON$$' $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DNORVO_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(CTEST_JOBS) --repeat until-pass:2

# The cost of a cold build, as CI pays it: a fresh clone of the committed
# HEAD, no compiler cache, JOBS jobs; prints its wall and CPU time.
build-cost: deps
	python3 bench/build_cost.py --jobs $(JOBS)

# Address and undefined-behaviour sanitizers (float-to-integer overflow too) over the engine, core and sync tests.
asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DNORVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(CTEST_JOBS) -R '^(base|proto|engine|core|corebridge|sync)\.'

# handle_segv=0 leaves SIGSEGV to the core's own crash handler, which the
# crash test checks.
tsan: deps
	@$(MAKE) --no-print-directory install-packages WANT="$(CLANG_PACKAGES)"
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DNORVO_TSAN=ON -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 handle_segv=0" \
	  ctest --output-on-failure -j $(CTEST_JOBS) -R '^(base|core|corebridge|terminalkit|sync|push)\.'

# libFuzzer targets; run one with e.g. build-fuzz/engine/term/term_fuzz -max_total_time=600
# A target with seeds, in testdata/fuzz-seeds beside it, takes their folder
# after one for what it finds, e.g.
# build-fuzz/sync/synced_item_fuzz found/ sync/testdata/fuzz-seeds/synced_item
# The terminal model's seeds are the frames the frame builder made of
# engine/term/testdata's recordings, so its target starts from what a real
# terminal sends.
fuzz: deps
	@$(MAKE) --no-print-directory install-packages WANT="$(CLANG_PACKAGES)"
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DNORVO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Only the benchmarks and what they link: the tests are built and run by
# `make test`, at the optimisation they are meant for.
bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DNORVO_BENCH=ON -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target run_benchmarks

# The order of the keeper's code (engine/cmd/tovrel-keeper/hot_text.ld), drawn
# again from a kept shell run under callgrind, in the build the benchmarks use.
keeper-layout: deps
	@$(MAKE) --no-print-directory install-packages WANT="valgrind"
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DNORVO_BENCH=ON -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target keeper_layout
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target tovrel-keeper

# Window tests whose suite name holds "Screenshot" draw on a real X server
# (Xvfb) and leave PNG files in screenshots/ for a person to look at.
SCREENSHOTS ?= screenshots
screenshots: build
	mkdir -p $(SCREENSHOTS)
	cd $(BUILD) && NORVO_SCREENSHOT_DIR=$(abspath $(SCREENSHOTS)) QT_QPA_PLATFORM=xcb \
	  xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure -R 'Screenshot'
	@ls -1 $(SCREENSHOTS)

run: build
	./$(BUILD)/bin/norvo

# The program in PREFIX with its desktop entry and icon, so the desktop's menu
# starts it; DESTDIR stages the tree elsewhere. uninstall, given the same
# PREFIX and DESTDIR, removes the files the last install wrote (the manifest
# names them without DESTDIR) and the program's own two folders.
PREFIX ?= /usr/local
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)
	@if [ -z "$(DESTDIR)" ] && command -v update-desktop-database >/dev/null; then \
	  update-desktop-database -q $(PREFIX)/share/applications; fi
	@if [ -z "$(DESTDIR)" ] && command -v gtk-update-icon-cache >/dev/null; then \
	  gtk-update-icon-cache -q -t $(PREFIX)/share/icons/hicolor; fi

uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing installed from $(BUILD)"; exit 1; }
	sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt | xargs -d '\n' rm -f --
	rm -rf "$(DESTDIR)$(PREFIX)/libexec/norvo" "$(DESTDIR)$(PREFIX)/share/norvo"
	rm -f $(BUILD)/install_manifest.txt

clean:
	rm -rf $(SCREENSHOTS) $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
