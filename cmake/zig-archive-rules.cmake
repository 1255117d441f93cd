# The static libraries made by zig ar and zig ranlib (CMAKE_AR and CMAKE_RANLIB name zig itself),
# for Zig's builds: cmake/zig.cmake has these rules loaded after CMake's platform files, which for
# Windows set rules of their own that call the archiver as ar.
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> ar qc <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> ar q <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_FINISH "<CMAKE_RANLIB> ranlib <TARGET>")
set(CMAKE_C_ARCHIVE_CREATE ${CMAKE_CXX_ARCHIVE_CREATE})
set(CMAKE_C_ARCHIVE_APPEND ${CMAKE_CXX_ARCHIVE_APPEND})
set(CMAKE_C_ARCHIVE_FINISH ${CMAKE_CXX_ARCHIVE_FINISH})
