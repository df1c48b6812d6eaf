# Every library the project links, found from Debian's packages
# (scripts/install-deps installs them).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Test)
find_package(pugixml REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
if(VEXA_BENCH)
  find_package(benchmark REQUIRED)
endif()
