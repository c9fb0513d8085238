#pragma once
// The box's work folder: prepared at every engine start (menu pages, settings, the
// favourites) and given the menu images of the chosen language.
#include <string>

namespace qbx::uiengine {

// install_folder holds the menu pages and Users/Default/Temp/ConfigurationSet.xml.
// 1, or 0 when a folder cannot be created.
int CheckXMLEnvironment(const std::string& work_folder, const std::string& install_folder);
// The box's own settings file, or, before its first copy, the installed template it
// will be copied from.
std::string ConfigurationSetToLoad(const std::string& work_folder, const std::string& install_folder);
// The images of Image/English of the work folder's grandparent, then the language's
// own over them; tmplanguage.xml for languages other than English. 1, or 0 when
// Temp/Image cannot be created.
int PrepareLanguageInfo(const std::string& work_folder, const std::string& language);

}  // namespace qbx::uiengine
