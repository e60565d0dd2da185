# The installed zorclient package: the imported target zorclient::zorclient (the shared library
# and the include directory of zorclient.h). ZORPERR.H lies beside the library.
include(${CMAKE_CURRENT_LIST_DIR}/zorclientTargets.cmake)
