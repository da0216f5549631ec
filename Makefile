# Shortcuts for the scripts that do the work.
.PHONY: run test test-asan test-tsan bench build clean screenshots

run:
	scripts/run

test:
	scripts/test

test-asan:
	scripts/test --asan

test-tsan:
	scripts/test --tsan

bench:
	scripts/bench

screenshots:
	scripts/screenshots

build:
	scripts/setup-deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMAR_WERROR=ON >/dev/null
	cmake --build build -j2

clean:
	rm -rf build build-asan build-tsan
