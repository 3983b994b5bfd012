# Installs puppeteer-core (the DevTools client the page's check drives
# Chromium with; it downloads no browser) with npm into DIR:
#   cmake -DNPM=npm -DDIR=build/web-test -DVERSION=24.43.1 -P InstallPuppeteer.cmake
# A failure (no registry reachable) is a warning: the build goes on, and the
# page's check says what is missing.
execute_process(COMMAND ${NPM} install --prefix ${DIR} --no-audit --no-fund --no-save --loglevel=error
                        puppeteer-core@${VERSION}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(WARNING "npm could not install puppeteer-core ${VERSION} into ${DIR}: the web page's check cannot run")
endif()
