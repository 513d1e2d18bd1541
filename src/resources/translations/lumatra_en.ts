<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name></name>
    <message id="2000">
        <source>Lumatra
Copying files between [%1] and [%2]
%3%</source>
        <translation>Lumatra
Copying files between [%1] and [%2]
%3%</translation>
    </message>
    <message id="2001">
        <source>File copy between [%1] and [%2] started.</source>
        <translation>File copy between [%1] and [%2] started.</translation>
    </message>
    <message id="2002">
        <source>The shared folder has changed.
Click here to start a file copy.</source>
        <translation>The shared folder has changed.
Click here to start a file copy.</translation>
    </message>
    <message id="2004">
        <source>Waiting for the phone:

 The PC goes to sleep in %1 seconds.</source>
        <translation>Waiting for the phone:

 The PC goes to sleep in %1 seconds.</translation>
    </message>
    <message id="2005">
        <source>Working with the phone:

  The PC goes to sleep when this is done.</source>
        <translation>Working with the phone:

  The PC goes to sleep when this is done.</translation>
    </message>
    <message id="2006">
        <source>Waiting for a remote desktop connection:

  The PC goes to sleep in %1 seconds

  unless the phone cancels.</source>
        <translation>Waiting for a remote desktop connection:

  The PC goes to sleep in %1 seconds

  unless the phone cancels.</translation>
    </message>
    <message id="2007">
        <source>Setup was cancelled.
The changes are discarded.</source>
        <translation>Setup was cancelled.
The changes are discarded.</translation>
    </message>
    <message id="2008">
        <source>The file copy is complete.</source>
        <translation>The file copy is complete.</translation>
    </message>
    <message id="2009">
        <source>The file copy is complete.
Some files could not be updated.</source>
        <translation>The file copy is complete.
Some files could not be updated.</translation>
    </message>
    <message id="2010">
        <source>The file copy is complete.
No files were updated.</source>
        <translation>The file copy is complete.
No files were updated.</translation>
    </message>
    <message id="2011">
        <source>The file copy was cancelled.</source>
        <translation>The file copy was cancelled.</translation>
    </message>
    <message id="2012">
        <source>The phone is in eco mode and cannot connect.</source>
        <translation>The phone is in eco mode and cannot connect.</translation>
    </message>
    <message id="2013">
        <source>Text message received.
Time: %s
From: %s
Message: %s</source>
        <translation>Text message received.
Time: %s
From: %s
Message: %s</translation>
    </message>
    <message id="2014">
        <source>Incoming call.
Time: %s
Caller: %s</source>
        <translation>Incoming call.
Time: %s
Caller: %s</translation>
    </message>
    <message id="2015">
        <source>Carrier mail received.
Time: %s</source>
        <translation>Carrier mail received.
Time: %s</translation>
    </message>
    <message id="2016">
        <source>Number withheld</source>
        <translation>Number withheld</translation>
    </message>
    <message id="2017">
        <source>A profile is being set up. Exit anyway?</source>
        <translation>A profile is being set up. Exit anyway?</translation>
    </message>
    <message id="2018">
        <source>Files are being copied. Exit anyway?</source>
        <translation>Files are being copied. Exit anyway?</translation>
    </message>
    <message id="2019">
        <source>The remote view is starting. Exit anyway?</source>
        <translation>The remote view is starting. Exit anyway?</translation>
    </message>
    <message id="2020">
        <source>Tethering is connecting. Exit anyway?</source>
        <translation>Tethering is connecting. Exit anyway?</translation>
    </message>
    <message id="5000">
        <source>Choose a folder.</source>
        <translation>Choose a folder.</translation>
    </message>
    <message id="5001">
        <source>Enter a profile name.</source>
        <translation>Enter a profile name.</translation>
    </message>
    <message id="5002">
        <source>The folder does not exist.</source>
        <translation>The folder does not exist.</translation>
    </message>
    <message id="5003">
        <source>The profile name [%1] is already in use.
Choose another name.</source>
        <translation>The profile name [%1] is already in use.
Choose another name.</translation>
    </message>
    <message id="5004">
        <source>The profile could not be deleted.</source>
        <translation>The profile could not be deleted.</translation>
    </message>
    <message id="5005">
        <source>The profile could not be saved.</source>
        <translation>The profile could not be saved.</translation>
    </message>
    <message id="5006">
        <source>This system is not supported.
Start Lumatra anyway?</source>
        <translation>This system is not supported.
Start Lumatra anyway?</translation>
    </message>
    <message id="5007">
        <source>Lumatra cannot run on this system.</source>
        <translation>Lumatra cannot run on this system.</translation>
    </message>
    <message id="5008">
        <source>Lumatra cannot run in a guest account.</source>
        <translation>Lumatra cannot run in a guest account.</translation>
    </message>
    <message id="5010">
        <source>Lumatra could not start.
Another user is running it.</source>
        <translation>Lumatra could not start.
Another user is running it.</translation>
    </message>
    <message id="5011">
        <source>Cannot continue.

This task is blocked by a system policy.</source>
        <translation>Cannot continue.

This task is blocked by a system policy.</translation>
    </message>
    <message id="5012">
        <source>Cannot continue.

You are not allowed to do this task.</source>
        <translation>Cannot continue.

You are not allowed to do this task.</translation>
    </message>
    <message id="5014">
        <source>Bluetooth is not ready.</source>
        <translation>Bluetooth is not ready.</translation>
    </message>
    <message id="5016">
        <source>The Bluetooth adapter was switched off.
Switch it on.</source>
        <translation>The Bluetooth adapter was switched off.
Switch it on.</translation>
    </message>
    <message id="5018">
        <source>The Bluetooth adapter could not be found.</source>
        <translation>The Bluetooth adapter could not be found.</translation>
    </message>
    <message id="5019">
        <source>Wi-Fi is off.
Switch it on.</source>
        <translation>Wi-Fi is off.
Switch it on.</translation>
    </message>
    <message id="5020">
        <source>802.11a is on.
Switch it off.</source>
        <translation>802.11a is on.
Switch it off.</translation>
    </message>
    <message id="5021">
        <source>The network could not be set up.</source>
        <translation>The network could not be set up.</translation>
    </message>
    <message id="5024">
        <source>The shared folder could not be created.</source>
        <translation>The shared folder could not be created.</translation>
    </message>
    <message id="5025">
        <source>The shared folder is in use elsewhere.</source>
        <translation>The shared folder is in use elsewhere.</translation>
    </message>
    <message id="5027">
        <source>The password was not accepted.</source>
        <translation>The password was not accepted.</translation>
    </message>
    <message id="5028">
        <source>There is not enough disk space.</source>
        <translation>There is not enough disk space.</translation>
    </message>
    <message id="5029">
        <source>An error occurred during the file copy.</source>
        <translation>An error occurred during the file copy.</translation>
    </message>
    <message id="5030">
        <source>Too many files to copy.</source>
        <translation>Too many files to copy.</translation>
    </message>
    <message id="5031">
        <source>An error occurred.</source>
        <translation>An error occurred.</translation>
    </message>
    <message id="5040">
        <source>Lumatra does not run on a 32-bit system.</source>
        <translation>Lumatra does not run on a 32-bit system.</translation>
    </message>
    <message id="5042">
        <source>Start Lumatra as the logged-in user.</source>
        <translation>Start Lumatra as the logged-in user.</translation>
    </message>
    <message id="5043">
        <source>No more profiles can be added: the limit is reached.</source>
        <translation>No more profiles can be added: the limit is reached.</translation>
    </message>
    <message id="5044">
        <source>The phone does not answer.</source>
        <translation>The phone does not answer.</translation>
    </message>
    <message id="5045">
        <source>A profile for this phone already exists.
Its settings will be deleted and set up again.
Continue?</source>
        <translation>A profile for this phone already exists.
Its settings will be deleted and set up again.
Continue?</translation>
    </message>
    <message id="5046">
        <source>The manual cannot be opened.</source>
        <translation>The manual cannot be opened.</translation>
    </message>
    <message id="5047">
        <source>Another feature is in use, so this cannot start.</source>
        <translation>Another feature is in use, so this cannot start.</translation>
    </message>
    <message id="5049">
        <source>Authentication with the phone failed.</source>
        <translation>Authentication with the phone failed.</translation>
    </message>
    <message id="5050">
        <source>The PC and the phone run different versions of the app.
See the support page and install the right version.</source>
        <translation>The PC and the phone run different versions of the app.
See the support page and install the right version.</translation>
    </message>
    <message id="5051">
        <source>The PC and the phone run different versions of the app.
See the support page and install the right version.</source>
        <translation>The PC and the phone run different versions of the app.
See the support page and install the right version.</translation>
    </message>
    <message id="5054">
        <source>Setup failed.</source>
        <translation>Setup failed.</translation>
    </message>
    <message id="5055">
        <source>Wi-Fi could not be set up.</source>
        <translation>Wi-Fi could not be set up.</translation>
    </message>
    <message id="5056">
        <source>Lumatra could not start.
It needs Vantorel V10.03L11 or later
or Kestrune Manager.</source>
        <translation>Lumatra could not start.
It needs Vantorel V10.03L11 or later
or Kestrune Manager.</translation>
    </message>
    <message id="5057">
        <source>Lumatra could not start.
It needs Pellinor.</source>
        <translation>Lumatra could not start.
It needs Pellinor.</translation>
    </message>
    <message id="5058">
        <source>Lumatra could not start.
It needs Dravenic V1.01L10 or later.</source>
        <translation>Lumatra could not start.
It needs Dravenic V1.01L10 or later.</translation>
    </message>
    <message id="5059">
        <source>The phone is copying files.</source>
        <translation>The phone is copying files.</translation>
    </message>
    <message id="5060">
        <source>Not available during a remote desktop session.</source>
        <translation>Not available during a remote desktop session.</translation>
    </message>
    <message id="5061">
        <source>Files are being copied. Not available now.</source>
        <translation>Files are being copied. Not available now.</translation>
    </message>
    <message id="5062">
        <source>A profile is being set up. Not available now.</source>
        <translation>A profile is being set up. Not available now.</translation>
    </message>
    <message id="5063">
        <source>The remote view is starting. Not available now.</source>
        <translation>The remote view is starting. Not available now.</translation>
    </message>
    <message id="5064">
        <source>Tethering is connecting. Not available now.</source>
        <translation>Tethering is connecting. Not available now.</translation>
    </message>
    <message id="5065">
        <source>No Wi-Fi device was found.</source>
        <translation>No Wi-Fi device was found.</translation>
    </message>
    <message id="5066">
        <source>Cannot start in airplane mode.</source>
        <translation>Cannot start in airplane mode.</translation>
    </message>
    <message id="5067">
        <source>Tethering failed:
the Lumatra settings on the phone do not allow tethering.</source>
        <translation>Tethering failed:
the Lumatra settings on the phone do not allow tethering.</translation>
    </message>
    <message id="5068">
        <source>The Wi-Fi connection failed.</source>
        <translation>The Wi-Fi connection failed.</translation>
    </message>
    <message id="5069">
        <source>The PC is too hot. Stopping.</source>
        <translation>The PC is too hot. Stopping.</translation>
    </message>
    <message id="5070">
        <source>The remote view server could not be started.</source>
        <translation>The remote view server could not be started.</translation>
    </message>
    <message id="5071">
        <source>Bluetooth communication failed.</source>
        <translation>Bluetooth communication failed.</translation>
    </message>
    <message id="5072">
        <source>The app on the phone does not support this feature.</source>
        <translation>The app on the phone does not support this feature.</translation>
    </message>
    <message id="5073">
        <source>The remote view server is not installed in the app on the phone. Install it.</source>
        <translation>The remote view server is not installed in the app on the phone. Install it.</translation>
    </message>
    <message id="5074">
        <source>The remote view could not be started.</source>
        <translation>The remote view could not be started.</translation>
    </message>
    <message id="5075">
        <source>An error occurred in the remote view connection.</source>
        <translation>An error occurred in the remote view connection.</translation>
    </message>
    <message id="5078">
        <source>The file copy failed: the phone has no SD card.</source>
        <translation>The file copy failed: the phone has no SD card.</translation>
    </message>
    <message id="5079">
        <source>The Wi-Fi settings could not be restored.</source>
        <translation>The Wi-Fi settings could not be restored.</translation>
    </message>
    <message id="5101">
        <source>Lumatra could not start.
Its runtime folder cannot be used safely.
%1</source>
        <translation>Lumatra could not start.
Its runtime folder cannot be used safely.
%1</translation>
    </message>
    <message id="5102">
        <source>Lumatra could not start.
The lock file cannot be used.
%1</source>
        <translation>Lumatra could not start.
The lock file cannot be used.
%1</translation>
    </message>
    <message id="5103">
        <source>The settings file [%1] cannot be read.
No profiles are shown and the file is not changed.</source>
        <translation>The settings file [%1] cannot be read.
No profiles are shown and the file is not changed.</translation>
    </message>
    <message id="5104">
        <source>Cannot continue.

No authentication agent that asks for the administrator password runs in this session.</source>
        <translation>Cannot continue.

No authentication agent that asks for the administrator password runs in this session.</translation>
    </message>
    <message id="5105">
        <source>The file [%1] is missing.</source>
        <translation>The file [%1] is missing.</translation>
    </message>
    <message id="5106">
        <source>No browser could open [%1].</source>
        <translation>No browser could open [%1].</translation>
    </message>
    <message id="5190">
        <source>Pairing with the Bluetooth device [%1].
Check that the phone shows the number %2.
If it does, choose [Yes].</source>
        <translation>Pairing with the Bluetooth device [%1].
Check that the phone shows the number %2.
If it does, choose [Yes].</translation>
    </message>
    <message id="5191">
        <source>Pair with the Bluetooth device [%1]?</source>
        <translation>Pair with the Bluetooth device [%1]?</translation>
    </message>
    <message id="500">
        <source>Meiryo UI</source>
        <translation>Meiryo UI</translation>
    </message>
    <message id="504">
        <source>Delete the profile [%1]?</source>
        <translation>Delete the profile [%1]?</translation>
    </message>
    <message id="505">
        <source>The profile [%1] was deleted.</source>
        <translation>The profile [%1] was deleted.</translation>
    </message>
    <message id="518">
        <source>Folder: %1</source>
        <translation>Folder: %1</translation>
    </message>
    <message id="519">
        <source>Folder: &lt;a&gt;%1&lt;/a&gt;</source>
        <translation>Folder: &lt;a&gt;%1&lt;/a&gt;</translation>
    </message>
    <message id="520">
        <source>[%1]</source>
        <translation>[%1]</translation>
    </message>
    <message id="521">
        <source>[%1]</source>
        <translation>[%1]</translation>
    </message>
    <message id="57344">
        <source>Lumatra</source>
        <translation>Lumatra</translation>
    </message>
    <message id="501">
        <source>[%1]</source>
        <translation>[%1]</translation>
    </message>
    <message id="506">
        <source>Checking the connection.</source>
        <translation>Checking the connection.</translation>
    </message>
    <message id="508">
        <source>Copying between the PC and the phone.</source>
        <translation>Copying between the PC and the phone.</translation>
    </message>
    <message id="509">
        <source>Copying between the PC and the phone.</source>
        <translation>Copying between the PC and the phone.</translation>
    </message>
    <message id="525">
        <source>Checking the connection.</source>
        <translation>Checking the connection.</translation>
    </message>
    <message id="526">
        <source>Phone</source>
        <translation>Phone</translation>
    </message>
    <message id="527">
        <source>Battery:</source>
        <translation>Battery:</translation>
    </message>
    <message id="528">
        <source>%</source>
        <translation>%</translation>
    </message>
    <message id="529">
        <source>--</source>
        <translation>--</translation>
    </message>
    <message id="530">
        <source>Profile:</source>
        <translation>Profile:</translation>
    </message>
    <message id="531">
        <source>File copy</source>
        <translation>File copy</translation>
    </message>
    <message id="532">
        <source>Remote view</source>
        <translation>Remote view</translation>
    </message>
    <message id="533">
        <source>Tethering: OFF</source>
        <translation>Tethering: OFF</translation>
    </message>
    <message id="534">
        <source>Tethering: ON</source>
        <translation>Tethering: ON</translation>
    </message>
    <message id="535">
        <source>Tethering uses the phone's mobile data, which may cost money. Switch it on only if you accept this.</source>
        <translation>Tethering uses the phone's mobile data, which may cost money. Switch it on only if you accept this.</translation>
    </message>
    <message id="32773">
        <source>&amp;Profile</source>
        <translation>&amp;Profile</translation>
    </message>
    <message id="32775">
        <source>&amp;New</source>
        <translation>&amp;New</translation>
    </message>
    <message id="32776">
        <source>&amp;Delete</source>
        <translation>&amp;Delete</translation>
    </message>
    <message id="32779">
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message id="32780">
        <source>&amp;Manual</source>
        <translation>&amp;Manual</translation>
    </message>
    <message id="32781">
        <source>&amp;Version</source>
        <translation>&amp;Version</translation>
    </message>
    <message id="112">
        <source>Choose what to do when a file of the same name already exists</source>
        <translation>Choose what to do when a file of the same name already exists</translation>
    </message>
    <message id="13000">
        <source>Copy and replace
The file in the destination folder is replaced by the copied file.</source>
        <translation>Copy and replace
The file in the destination folder is replaced by the copied file.</translation>
    </message>
    <message id="13001">
        <source>Don't copy
The file in the destination folder is left unchanged.</source>
        <translation>Don't copy
The file in the destination folder is left unchanged.</translation>
    </message>
    <message id="13002">
        <source>Copy and keep both files
The copied file gets &quot;(2)&quot; added to its name.</source>
        <translation>Copy and keep both files
The copied file gets &quot;(2)&quot; added to its name.</translation>
    </message>
    <message id="15000">
        <source>Communicating with the phone</source>
        <translation>Communicating with the phone</translation>
    </message>
    <message id="16000">
        <source>Starting the file copy.</source>
        <translation>Starting the file copy.</translation>
    </message>
    <message id="11010">
        <source>Start copy</source>
        <translation>Start copy</translation>
    </message>
    <message id="523">
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message id="540">
        <source>Back</source>
        <translation>Back</translation>
    </message>
    <message id="541">
        <source>Next</source>
        <translation>Next</translation>
    </message>
    <message id="542">
        <source>Finish</source>
        <translation>Finish</translation>
    </message>
    <message id="543">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="510">
        <source>This wizard connects the PC and the phone over Bluetooth and sets up file copy.
Start ＃＃＃＃Lumatra on the phone, switch Bluetooth on, then press [Next].</source>
        <translation>This wizard connects the PC and the phone over Bluetooth and sets up file copy.
Start ＃＃＃＃Lumatra on the phone, switch Bluetooth on, then press [Next].</translation>
    </message>
    <message id="511">
        <source>＃＃＃＃</source>
        <translation>＃＃＃＃</translation>
    </message>
    <message id="512">
        <source>　　　　</source>
        <translation>　　　　</translation>
    </message>
    <message id="513">
        <source>Device name</source>
        <translation>Device name</translation>
    </message>
    <message id="514">
        <source>Device address</source>
        <translation>Device address</translation>
    </message>
    <message id="515">
        <source>Checking the connection to the phone [%1].</source>
        <translation>Checking the connection to the phone [%1].</translation>
    </message>
    <message id="516">
        <source>Setting up the profile for the phone [%1].</source>
        <translation>Setting up the profile for the phone [%1].</translation>
    </message>
    <message id="522">
        <source>Profile name: [%1]</source>
        <translation>Profile name: [%1]</translation>
    </message>
    <message id="6100">
        <source>Wizard: 1. Start</source>
        <translation>Wizard: 1. Start</translation>
    </message>
    <message id="6101">
        <source>Wizard: 2. On the phone</source>
        <translation>Wizard: 2. On the phone</translation>
    </message>
    <message id="6102">
        <source>Wizard: 3. Connection check</source>
        <translation>Wizard: 3. Connection check</translation>
    </message>
    <message id="6103">
        <source>Wizard: 4. File copy settings</source>
        <translation>Wizard: 4. File copy settings</translation>
    </message>
    <message id="6105">
        <source>Wizard: 5. Confirm settings</source>
        <translation>Wizard: 5. Confirm settings</translation>
    </message>
    <message id="6106">
        <source>Wizard:  5. Confirm settings</source>
        <translation>Wizard:  5. Confirm settings</translation>
    </message>
    <message id="6107">
        <source>Wizard: 6. Done</source>
        <translation>Wizard: 6. Done</translation>
    </message>
    <message id="6110">
        <source>Set up Lumatra.</source>
        <translation>Set up Lumatra.</translation>
    </message>
    <message id="6111">
        <source>Before you use Lumatra</source>
        <translation>Before you use Lumatra</translation>
    </message>
    <message id="6112">
        <source>Choose the phone to connect.</source>
        <translation>Choose the phone to connect.</translation>
    </message>
    <message id="6113">
        <source>&amp;Refresh</source>
        <translation>&amp;Refresh</translation>
    </message>
    <message id="6114">
        <source>Connecting to the phone</source>
        <translation>Connecting to the phone</translation>
    </message>
    <message id="6115">
        <source>Profile name:</source>
        <translation>Profile name:</translation>
    </message>
    <message id="6116">
        <source>Folder:</source>
        <translation>Folder:</translation>
    </message>
    <message id="6117">
        <source>Browse</source>
        <translation>Browse</translation>
    </message>
    <message id="6118">
        <source>Enter your logon password for this PC.</source>
        <translation>Enter your logon password for this PC.</translation>
    </message>
    <message id="6119">
        <source>User name:</source>
        <translation>User name:</translation>
    </message>
    <message id="6120">
        <source>Password:</source>
        <translation>Password:</translation>
    </message>
    <message id="6121">
        <source>Remember the password</source>
        <translation>Remember the password</translation>
    </message>
    <message id="6122">
        <source>Sending the settings to the phone.</source>
        <translation>Sending the settings to the phone.</translation>
    </message>
    <message id="6123">
        <source>The password was not accepted. Enter it again.</source>
        <translation>The password was not accepted. Enter it again.</translation>
    </message>
    <message id="6124">
        <source>Setup is complete.</source>
        <translation>Setup is complete.</translation>
    </message>
    <message id="6125">
        <source>Searching...</source>
        <translation>Searching...</translation>
    </message>
    <message id="6126">
        <source>Lumatra version</source>
        <translation>Lumatra version</translation>
    </message>
    <message id="6127">
        <source>Copyright (C) Quillmark. All rights reserved.</source>
        <translation>Copyright (C) Quillmark. All rights reserved.</translation>
    </message>
    <message id="6128">
        <source>The PC and the phone run different versions of the app.
See the support page and install the right version.</source>
        <translation>The PC and the phone run different versions of the app.
See the support page and install the right version.</translation>
    </message>
    <message id="6129">
        <source>Phone support information</source>
        <translation>Phone support information</translation>
    </message>
    <message id="6130">
        <source>Open the support page</source>
        <translation>Open the support page</translation>
    </message>
    <message id="6131">
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message id="6132">
        <source>PC</source>
        <translation>PC</translation>
    </message>
    <message id="6133">
        <source>Phone</source>
        <translation>Phone</translation>
    </message>
    <message id="6134">
        <source>(paired)</source>
        <translation>(paired)</translation>
    </message>
    <message id="6135">
        <source>From the phone to the PC</source>
        <translation>From the phone to the PC</translation>
    </message>
    <message id="6136">
        <source>From the PC to the phone</source>
        <translation>From the PC to the phone</translation>
    </message>
    <message id="32771">
        <source>&amp;Open...</source>
        <translation>&amp;Open...</translation>
    </message>
    <message id="57664">
        <source>&amp;Version</source>
        <translation>&amp;Version</translation>
    </message>
    <message id="32772">
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message id="57665">
        <source>E&amp;xit</source>
        <translation>E&amp;xit</translation>
    </message>
    <message id="6200">
        <source>Lumatra automatic sleep</source>
        <translation>Lumatra automatic sleep</translation>
    </message>
    <message id="10002">
        <source>Automatic sleep off</source>
        <translation>Automatic sleep off</translation>
    </message>
    <message id="524">
        <source>Checking the connection.</source>
        <translation>Checking the connection.</translation>
    </message>
    <message id="6201">
        <source>Tethering</source>
        <translation>Tethering</translation>
    </message>
</context>
</TS>
