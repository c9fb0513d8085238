/*
 * Prepares the work folder that the engine's menu runs from. CheckXMLEnvironment removes old
 * temporary lists and creates the parent, work and Temp folders. It then copies the page files
 * from the install folder, seeds the settings file once and passes four media kinds to
 * CheckXMLFavorites. ConfigurationSetToLoad prefers the Temp copy and otherwise falls back to the
 * installed template, so it gives a path even before the first check. PrepareLanguageInfo fills
 * Temp/Image with the English images and then the chosen language's images. A folder that cannot
 * be created is traced, and the function returns 0.
 */
#include "uiengine/settings/xml_environment.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "common/favorites/favorites.h"
#include "common/utility/utility.h"
#include "common/xml/xml.h"
#include "platform/base/ci_path.h"
#include "platform/base/text.h"

namespace qbx::uiengine {
namespace {

using common::CUtility;

// The menu pages and their style, script and XML files, in the order they are copied.
constexpr const char* kPagePatterns[] = {"*.htm?", "*.css?", "*.xml?", "*.js?"};
// Relative to the install folder and always resolved through resolve_ci; ConfigurationSetToLoad
// uses the same path as its fallback.
constexpr char kTemplate[] = "Users/Default/Temp/ConfigurationSet.xml";

// True when the folder exists or was made; otherwise the trace format gets the folder for its %s.
bool Ensure(const std::string& folder, const char* trace) {
  if (CUtility::EnsureDirectoryExists(folder)) return true;
  CUtility::Trace(trace, folder.c_str());
  return false;
}

// Copies only when the target does not exist yet.
void CopyIfMissing(const std::string& source, const std::string& target) {
  // An unopenable source leaves the target as it is. Copy errors go into ec and are dropped.
  if (!CUtility::CanOpenFile(source)) return;
  std::error_code ec;
  // skip_existing keeps a settings file the box has already written.
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::skip_existing, ec);
}

}  // namespace

int CheckXMLEnvironment(const std::string& work_folder, const std::string& install_folder) {
  constexpr char kTrace[] = "CXML::CheckXMLEnvironment==> EnsureDirectoryExists failed %s";
  const std::string temp = work_folder + "/Temp";
  // No temporary list of an earlier host survives.
  CUtility::DeleteFolderFiles(temp, "tmp*.xml");
  std::string parent;
  // The parent is made before the work folder, so the work folder can be created inside it.
  CUtility::SplitPathToString(parent, work_folder, common::kSplitCutAtLast);
  // A failure here returns before any page file is copied.
  if (!Ensure(parent, kTrace) || !Ensure(work_folder, kTrace)) return 0;
  for (const char* pattern : kPagePatterns) CUtility::CopyFolderFiles(install_folder, work_folder, pattern);
  if (!Ensure(temp, kTrace)) return 0;
  // Temp must exist first, since the copy does not create folders.
  CopyIfMissing(base::resolve_ci(install_folder, kTemplate), temp + "/ConfigurationSet.xml");
  for (int kind : {common::kMediaMusic, common::kMediaVideos, common::kMediaPictures, common::kMediaRadio}) {
    common::CheckXMLFavorites(kind, work_folder);
  }
  return 1;
}

std::string ConfigurationSetToLoad(const std::string& work_folder, const std::string& install_folder) {
  const std::string own = work_folder + "/Temp/ConfigurationSet.xml";
  std::error_code ec;
  if (std::filesystem::exists(own, ec)) return own;
  return base::resolve_ci(install_folder, kTemplate);
}

// The images come from the work folder's grandparent, two cuts up.
int PrepareLanguageInfo(const std::string& work_folder, const std::string& language) {
  const std::string images = work_folder + "/Temp/Image";
  if (!Ensure(images, "CXMLHandler::PrepareLanguageInfo==> Failure! EnsureDirectoryExists failed %s")) return 0;
  std::string parent, grandparent;
  CUtility::SplitPathToString(parent, work_folder, common::kSplitCutAtLast);
  CUtility::SplitPathToString(grandparent, parent, common::kSplitCutAtLast);
  // English goes first, so any image a language lacks stays in its English form.
  CUtility::CopyFolderFiles(base::resolve_ci(grandparent, "Image/English"), images, "*.*");
  if (!base::ci_equal(language, "ENGLISH")) {
    const std::string own = base::resolve_ci(grandparent, "Image/" + language);
    // A name that climbs out of the image folder names no language.
    if (language.find('/') == std::string::npos && language != ".." && CUtility::IsDirectory(own)) {
      CUtility::CopyFolderFiles(own, images, "*.*");
    }
    common::CXML list;
    list.AddPair("CurrentFolder", language);
    // Written only for other languages. The tmp*.xml sweep in CheckXMLEnvironment removes it again
    // at the next start.
    list.Save(work_folder + "/Temp/tmplanguage.xml");
  }
  return 1;
}

}  // namespace qbx::uiengine
