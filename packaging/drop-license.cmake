# Run by CPack on its staging tree before it builds the package: removes the
# LICENSE that `cmake --install` puts in the documentation directory, whose
# text the package carries as its copyright file.
file(GLOB_RECURSE licenses "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/LICENSE")
list(FILTER licenses INCLUDE REGEX "/share/doc/rirevov/LICENSE$")
if(licenses)
  file(REMOVE ${licenses})
endif()
