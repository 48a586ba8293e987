# Writes SITE/sw.js from service_worker.js.in: every file of the site (but sw.js) in its cache
# list, and a cache name from a hash of their contents, so any change to the page or the module
# makes browsers fetch the new build once. Run as: cmake -DSITE=DIR -DTEMPLATE=FILE -P this.
file(GLOB_RECURSE names RELATIVE "${SITE}" "${SITE}/*")
# The single-file module is only for the page opened as a file, where no service worker runs.
list(REMOVE_ITEM names sw.js lightshow-file.js)
list(SORT names)
set(listed "\"./\"")
set(hashes "")
foreach(n IN LISTS names)
  file(SHA256 "${SITE}/${n}" h)
  string(APPEND hashes "${n} ${h}\n")
  string(APPEND listed ", \"${n}\"")
endforeach()
string(SHA256 version "${hashes}")
string(SUBSTRING "${version}" 0 16 SITE_VERSION)
set(SITE_FILES "${listed}")
configure_file("${TEMPLATE}" "${SITE}/sw.js" @ONLY)
