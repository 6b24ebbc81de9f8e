# Runs at install time: fills the unit templates with the paths of this installation.
# CMAKE_INSTALL_PREFIX is the prefix being installed to (DESTDIR is not part of it).
if(IS_ABSOLUTE "${BROVIK_BINDIR}")
  set(BROVIKD_PATH "${BROVIK_BINDIR}/brovikd")
else()
  set(BROVIKD_PATH "${CMAKE_INSTALL_PREFIX}/${BROVIK_BINDIR}/brovikd")
endif()
foreach(unit IN LISTS BROVIK_UNITS)
  configure_file("${BROVIK_UNIT_SOURCE_DIR}/${unit}.in" "${BROVIK_UNIT_BINARY_DIR}/${unit}" @ONLY)
endforeach()
