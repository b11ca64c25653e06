#!/usr/bin/python3
"""Builds the Windows installer from tobrelio.wxs with wixl, then adds with msibuild what wixl
cannot write:

  - the Environment table (the installed bin folder appended to the system PATH, and taken out
    again at uninstall) and the actions that apply it, WriteEnvironmentStrings and
    RemoveEnvironmentStrings, in InstallExecuteSequence;
  - NeverOverwrite and Permanent on the configuration file's component: the default file is
    written only where none exists, and an upgrade or an uninstall leaves the administrator's file;
  - the event source's registry key removed whole at uninstall;
  - SERVICEACCOUNT and SERVICEPASSWORD passed from the command line to the installation itself
    (SecureCustomProperties), the password kept out of the log (MsiHiddenProperties);
  - the configuration folder, %ProgramData%\tobrelio, writable by the system, administrators and
    the service alone (MsiLockPermissionsEx), set with the service (its component is always
    installed, unlike the configuration file's): ProgramData lets every user create files in a
    folder made there;
  - the service's own SID in its process token, whatever its account (the folder's access names
    that SID), and a restart one minute after each failure (MsiServiceConfig,
    MsiServiceConfigFailureActions, applied by MsiConfigureServices).

    make_msi.py --wxs tobrelio.wxs --stage DIR --conf FILE --version 5.0.0 --output X.msi

STAGE is the release archive's tree; paths are given to wixl relative to the working directory,
since it takes no absolute ones.
"""

import argparse
import hashlib
import os
import struct
import subprocess
import sys

# Standard sequence numbers: after RemoveRegistryValues (2600), and after WriteRegistryValues (5000).
ENVIRONMENT_ACTIONS = (("RemoveEnvironmentStrings", 3300), ("WriteEnvironmentStrings", 5200))
PATH_ENTRY = ("PathToBin", "=-*PATH", "[~];[INSTALLDIR]bin", "Tool")
COMPONENT_ATTRIBUTE_PERMANENT = 0x10
COMPONENT_ATTRIBUTE_NEVER_OVERWRITE = 0x80
EVENT_SOURCE_KEY = r"SYSTEM\CurrentControlSet\Services\EventLog\Application\tobrelio-server"
HKLM = 2
SECURE_PROPERTIES = ("SERVICEACCOUNT", "SERVICEPASSWORD")
HIDDEN_PROPERTIES = ("SERVICEPASSWORD",)
SERVICE = "tobrelio-server"
# Standard sequence numbers: after InstallFiles (4000) and after InstallServices (5800).
CONFIGURATION_ACTIONS = (("CreateFolders", 3700), ("MsiConfigureServices", 5850))
SERVICE_CONFIG_SERVICE_SID_INFO, SERVICE_SID_TYPE_UNRESTRICTED = 5, 1
SERVICE_CONFIG_EVENT_INSTALL = 1
SC_ACTION_RESTART = 1
RESTART_DELAY_MS = 60000
FAILURE_COUNT_RESET_S = 86400


def service_sid(name):
    """The SID Windows gives a service, NT SERVICE\\NAME: S-1-5-80- and the SHA-1 of its name in
    capitals (UTF-16LE) as five 32-bit numbers."""
    digest = hashlib.sha1(name.upper().encode("utf-16-le")).digest()
    return "S-1-5-80-" + "-".join(str(n) for n in struct.unpack("<5I", digest))


def folder_access(name):
    """The configuration folder's security descriptor: owned by Administrators; full control for the
    system and Administrators, and Modify for the service (to write the panel's token file beside
    the configuration); inherited by what is made in it; nothing inherited from ProgramData."""
    modify = "0x1301bf"
    return "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;%s;;;%s)" % (modify, service_sid(name))


def quote(value):
    return "'" + value.replace("'", "''") + "'"


def table(msi, name):
    """The rows of a table, as lists of strings, by msiinfo export."""
    text = subprocess.run(["msiinfo", "export", msi, name], check=True, capture_output=True, text=True).stdout
    return [line.split("\t") for line in text.splitlines()[3:]]


def mend(msi):
    queries = [
        "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, "
        "`Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)",
        "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES (%s)"
        % ", ".join(quote(v) for v in PATH_ENTRY),
    ]
    queries += [
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES (%s, %d)" % (quote(action), sequence)
        for action, sequence in ENVIRONMENT_ACTIONS
    ]
    attributes = {row[0]: int(row[3]) for row in table(msi, "Component")}
    wanted = attributes["Configuration"] | COMPONENT_ATTRIBUTE_PERMANENT | COMPONENT_ATTRIBUTE_NEVER_OVERWRITE
    queries.append("UPDATE `Component` SET `Attributes` = %d WHERE `Component` = 'Configuration'" % wanted)
    # The name "-" with no value: the key, with whatever is under it, goes when the component goes.
    queries.append(
        "INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Component_`) VALUES ('EventSourceKey', %d, %s, '-', 'Server')"
        % (HKLM, quote(EVENT_SOURCE_KEY))
    )
    properties = {row[0]: row[1] for row in table(msi, "Property")}
    secure = [name for name in properties.get("SecureCustomProperties", "").split(";") if name]
    secure += [name for name in SECURE_PROPERTIES if name not in secure]
    verb = "UPDATE `Property` SET `Value` = %s WHERE `Property` = 'SecureCustomProperties'"
    if "SecureCustomProperties" not in properties:
        verb = "INSERT INTO `Property` (`Property`, `Value`) VALUES ('SecureCustomProperties', %s)"
    queries.append(verb % quote(";".join(secure)))
    queries.append(
        "INSERT INTO `Property` (`Property`, `Value`) VALUES ('MsiHiddenProperties', %s)"
        % quote(";".join(HIDDEN_PROPERTIES))
    )
    queries += [
        "INSERT INTO `CreateFolder` (`Directory_`, `Component_`) VALUES ('DATADIR', 'Server')",
        "CREATE TABLE `MsiLockPermissionsEx` (`MsiLockPermissionsEx` CHAR(72) NOT NULL, `LockObject` CHAR(72) NOT NULL, "
        "`Table` CHAR(32) NOT NULL, `SDDLText` LONGCHAR NOT NULL, `Condition` CHAR(255) PRIMARY KEY `MsiLockPermissionsEx`)",
        "INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) "
        "VALUES ('ConfigurationFolder', 'DATADIR', 'CreateFolder', %s)" % quote(folder_access(SERVICE)),
        "CREATE TABLE `MsiServiceConfig` (`MsiServiceConfig` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL, "
        "`Event` SHORT NOT NULL, `ConfigType` LONG NOT NULL, `Argument` LONGCHAR, `Component_` CHAR(72) NOT NULL "
        "PRIMARY KEY `MsiServiceConfig`)",
        "INSERT INTO `MsiServiceConfig` (`MsiServiceConfig`, `Name`, `Event`, `ConfigType`, `Argument`, `Component_`) "
        "VALUES ('ServiceSid', %s, %d, %d, '%d', 'Server')"
        % (quote(SERVICE), SERVICE_CONFIG_EVENT_INSTALL, SERVICE_CONFIG_SERVICE_SID_INFO, SERVICE_SID_TYPE_UNRESTRICTED),
        "CREATE TABLE `MsiServiceConfigFailureActions` (`MsiServiceConfigFailureActions` CHAR(72) NOT NULL, "
        "`Name` CHAR(255) NOT NULL, `Event` SHORT NOT NULL, `ResetPeriod` LONG, `RebootMessage` CHAR(255) LOCALIZABLE, "
        "`Command` CHAR(255) LOCALIZABLE, `Actions` CHAR(255), `DelayActions` CHAR(255), `Component_` CHAR(72) NOT NULL "
        "PRIMARY KEY `MsiServiceConfigFailureActions`)",
        "INSERT INTO `MsiServiceConfigFailureActions` (`MsiServiceConfigFailureActions`, `Name`, `Event`, `ResetPeriod`, "
        "`Actions`, `DelayActions`, `Component_`) VALUES ('RestartOnFailure', %s, %d, %d, %s, %s, 'Server')"
        % (quote(SERVICE), SERVICE_CONFIG_EVENT_INSTALL, FAILURE_COUNT_RESET_S,
           quote("[~]".join([str(SC_ACTION_RESTART)] * 3)), quote("[~]".join([str(RESTART_DELAY_MS)] * 3))),
    ]
    queries += [
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES (%s, %d)" % (quote(action), sequence)
        for action, sequence in CONFIGURATION_ACTIONS
    ]
    command = ["msibuild", msi]
    for query in queries:
        command += ["-q", query]
    subprocess.run(command, check=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wxs", required=True)
    parser.add_argument("--stage", required=True, help="the release archive's tree")
    parser.add_argument("--conf", required=True, help="the default configuration file")
    parser.add_argument("--version", required=True, help="the product version, three numbers")
    parser.add_argument("--output", required=True)
    args = parser.parse_args(argv)
    output = os.path.abspath(args.output)
    work = os.path.dirname(output)
    os.makedirs(work, exist_ok=True)
    if os.path.exists(output):
        os.remove(output)
    relative = lambda path: os.path.relpath(os.path.abspath(path), work)
    subprocess.run(
        ["wixl", "-a", "x64", "-o", output, "-D", "Version=" + args.version, "-D", "Stage=" + relative(args.stage),
         "-D", "Conf=" + relative(args.conf), os.path.abspath(args.wxs)],
        check=True, cwd=work)
    mend(output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
