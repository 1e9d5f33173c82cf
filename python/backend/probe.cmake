# What the module's build needs of CMake's finders, told before the build
# starts (rawrgb_build.py runs this as a project of its own): a C++
# compiler, the Python's headers, NumPy's headers and pybind11, each found
# as python/CMakeLists.txt and the top CMakeLists.txt find them.
cmake_minimum_required(VERSION 3.25)
project(rawrgb_probe NONE)
include(CheckLanguage)
check_language(CXX)
if(CMAKE_CXX_COMPILER)
  enable_language(CXX)
endif()
find_package(Python 3 COMPONENTS Interpreter Development.Module NumPy)
set(PYBIND11_FINDPYTHON ON)
find_package(pybind11 CONFIG QUIET)
message(STATUS "rawrgb-probe compiler=${CMAKE_CXX_COMPILER} headers=${Python_Development.Module_FOUND} "
  "numpy=${Python_NumPy_FOUND} pybind11=${pybind11_FOUND}")
