#pragma once
// Loading and saving the program's own configuration keys and choosing the ECU type.
// All of it runs on the user-interface thread.
namespace tarvix::shell {

class AppContext;

// Installs ECU type index (its tables, poll period, well-known codes, command menu) and
// makes it current. Outside 0..11: the fatal error "Неизвестный тип %d", nothing changed.
void SelectEcuType(AppContext& app, int index);

// What confirming the ECU type dialog does: when index differs from the current type,
// closes the link, selects the type and synchronises the standard sets. true = changed.
bool ChangeEcuType(AppContext& app, int index);

// Start-up: the settings' defaults, the seven keys in their order (each missing one is
// written with its default), the ECU type (type 3 for a stored type outside 0..11), the
// screen time clamp, and the port dialog when the port is missing or outside 1..4.
void LoadConfig(AppContext& app);

// Writes the settings back; does nothing while the port number is 0.
void SaveConfig(AppContext& app);

}  // namespace tarvix::shell
