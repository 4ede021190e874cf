# Fails when a source file outside platform/ (and the tests and benchmarks) includes an
# operating-system header: system calls live behind platform/'s small interfaces.
#   cmake -DSOURCE_DIR=<repository> -P CheckIncludes.cmake
set(os_headers "sys/[^>]*|unistd\\.h|fcntl\\.h|arpa/[^>]*|netinet/[^>]*|netdb\\.h|ifaddrs\\.h|net/[^>]*|netpacket/[^>]*|poll\\.h|dirent\\.h|pwd\\.h|grp\\.h|signal\\.h")
set(found "")
foreach(folder common server client ui_common dist)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source ${sources})
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*<(${os_headers})>")
    foreach(line ${lines})
      file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
      string(APPEND found "  ${name}: ${line}\n")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "operating-system headers outside platform/:\n${found}")
endif()
