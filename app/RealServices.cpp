/*
 * Builds the view model's production dependencies and the folder dialog it uses. The sensor
 * backend configuration is read from the environment once. It serves both to create the
 * accelerometer's backend and, through sensorSourceOf, to tell the view model which kind of source
 * it has. The folder chooser runs a modal Qt dialog and reports a folder only when exactly one
 * existing directory was picked.
 */
#include "app/RealServices.h"

#include "Services/AudioPlayerService.h"
#include "platform/hid/Hid.h"
#include "platform/power/SysfsPowerSources.h"
#include "platform/registry/LidRegistry.h"
#include "platform/workspace/LinuxWorkspace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>

#include <system_error>

namespace {

ThwackoViewModel::SensorSource sensorSourceOf(const hid::BackendConfig& config)
{
    using Kind = ThwackoViewModel::SensorSource::Kind;
    switch (config.kind) {
    case hid::BackendKind::Replay:
        // Only the replay backend carries a file; every other real backend counts as built in.
        return {Kind::recording, config.replayFile};
    case hid::BackendKind::None:
        return {Kind::none, {}};
    default:
        return {Kind::builtIn, {}};
    }
}

} // namespace

ThwackoViewModel::Dependencies makeRealDependencies()
{
    ThwackoViewModel::Dependencies deps;
    const hid::BackendConfig sensor = hid::backendConfigFromEnvironment();
    deps.accelerometer =
        std::make_unique<AccelerometerService>(std::shared_ptr<hid::Backend>(hid::makeBackend(sensor)));
    deps.sensorSource = sensorSourceOf(sensor);
    deps.usbVolumeMonitor = std::make_unique<USBVolumeMonitor>(std::make_shared<workspace::LinuxWorkspace>());
    deps.powerSourceMonitor = std::make_unique<PowerSourceMonitor>(std::make_shared<power::SysfsPowerSources>());
    deps.lidClamshellMonitor = std::make_unique<LidClamshellMonitor>(std::make_shared<registry::AcpiLidRegistry>());
    deps.audioPlayer = std::make_unique<AudioPlayerService>();
    deps.clock = &foundation::SystemClock::shared();
    deps.userDefaults = &foundation::UserDefaults::standard();
    deps.bundle = &foundation::Bundle::main();
    deps.notificationCenter = &foundation::NotificationCenter::defaultCenter();
    deps.folderChooser = chooseFolderWithDialog;
    return deps;
}

ThwackoViewModel::FolderChoice chooseFolderWithDialog(const std::string& message,
                                                      const std::optional<std::filesystem::path>& current)
{
    // Not in the working directory, which says nothing to the user ("/" for a launch from the menu).
    std::error_code error;
    // The error_code overload makes a missing or unreadable path fall back to the home folder
    // instead of throwing.
    const QString start = current && std::filesystem::is_directory(*current, error)
                              ? QFile::decodeName(current->c_str())
                              : QDir::homePath();
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(message), start);
    dialog.setObjectName("folderChooser");
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    const QStringList chosen = dialog.selectedFiles();
    // Anything other than a single selection counts as no choice.
    if (chosen.size() != 1) {
        return {};
    }
    const std::filesystem::path folder = chosen.front().toStdString();
    // Checked again after the dialog, so a path that is not an existing directory gives an empty
    // choice.
    if (!std::filesystem::is_directory(folder, error)) {
        return {};
    }
    return {true, folder};
}
