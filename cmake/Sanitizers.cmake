# SQUASHLING_SANITIZE=address,undefined builds everything with those sanitizers and makes any
# report fatal, so a test that triggers one fails instead of printing and carrying on.
if(SQUASHLING_SANITIZE)
  add_compile_options(-fsanitize=${SQUASHLING_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${SQUASHLING_SANITIZE})
endif()
