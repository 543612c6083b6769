# Writes OUT as the files FIRST and SECOND one after the other.
file(READ ${FIRST} first)
file(READ ${SECOND} second)
file(WRITE ${OUT} "${first}${second}")
