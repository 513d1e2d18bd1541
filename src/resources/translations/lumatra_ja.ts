<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en">
<context>
    <name></name>
    <message id="2000">
        <source>Lumatra
Copying files between [%1] and [%2]
%3%</source>
        <translation>Lumatra
[%1]と[%2]でファイルコピー中
%3%</translation>
    </message>
    <message id="2001">
        <source>File copy between [%1] and [%2] started.</source>
        <translation>[%1]と[%2]でファイルコピーを開始しました。</translation>
    </message>
    <message id="2002">
        <source>The shared folder has changed.
Click here to start a file copy.</source>
        <translation>共有フォルダーが更新されました。
ここをクリックして、ファイルコピーを開始できます。</translation>
    </message>
    <message id="2004">
        <source>Waiting for the phone:

 The PC goes to sleep in %1 seconds.</source>
        <translation>スマートフォンとの連携 待機中:

 %1 秒後に自動でスリープに入ります。</translation>
    </message>
    <message id="2005">
        <source>Working with the phone:

  The PC goes to sleep when this is done.</source>
        <translation>スマートフォンと連携中:

  処理が終了すると自動でスリープに入ります。</translation>
    </message>
    <message id="2006">
        <source>Waiting for a remote desktop connection:

  The PC goes to sleep in %1 seconds

  unless the phone cancels.</source>
        <translation>リモートデスクトップ接続待機中:

  スマートフォンからキャンセルされるか

   %1 秒後に自動でスリープに入ります。</translation>
    </message>
    <message id="2007">
        <source>Setup was cancelled.
The changes are discarded.</source>
        <translation>設定をキャンセルしました。
編集中の内容は破棄されます。</translation>
    </message>
    <message id="2008">
        <source>The file copy is complete.</source>
        <translation>ファイルのコピーが完了しました。</translation>
    </message>
    <message id="2009">
        <source>The file copy is complete.
Some files could not be updated.</source>
        <translation>ファイルのコピーが完了しました。
更新できないファイルがありました。</translation>
    </message>
    <message id="2010">
        <source>The file copy is complete.
No files were updated.</source>
        <translation>ファイルのコピーが完了しました。
更新されたファイルはありません。</translation>
    </message>
    <message id="2011">
        <source>The file copy was cancelled.</source>
        <translation>コピーがキャンセルされました。</translation>
    </message>
    <message id="2012">
        <source>The phone is in eco mode and cannot connect.</source>
        <translation>スマートフォンがecoモード中のため通信できません。</translation>
    </message>
    <message id="2013">
        <source>Text message received.
Time: %s
From: %s
Message: %s</source>
        <translation>ショートメールを受信しました。
日時：%s
差出人：%s
内容：%s</translation>
    </message>
    <message id="2014">
        <source>Incoming call.
Time: %s
Caller: %s</source>
        <translation>音声着信がありました。
日時：%s
着信相手：%s</translation>
    </message>
    <message id="2015">
        <source>Carrier mail received.
Time: %s</source>
        <translation>SPメールを受信しました。
日時：%s</translation>
    </message>
    <message id="2016">
        <source>Number withheld</source>
        <translation>非通知</translation>
    </message>
    <message id="2017">
        <source>A profile is being set up. Exit anyway?</source>
        <translation>プロファイル設定中です。終了しますか？</translation>
    </message>
    <message id="2018">
        <source>Files are being copied. Exit anyway?</source>
        <translation>ファイルコピー中です。終了しますか？</translation>
    </message>
    <message id="2019">
        <source>The remote view is starting. Exit anyway?</source>
        <translation>リモートスマートフォン起動中です。終了しますか？</translation>
    </message>
    <message id="2020">
        <source>Tethering is connecting. Exit anyway?</source>
        <translation>テザリング接続確立中です。終了しますか？</translation>
    </message>
    <message id="5000">
        <source>Choose a folder.</source>
        <translation>フォルダーを指定してください。</translation>
    </message>
    <message id="5001">
        <source>Enter a profile name.</source>
        <translation>プロファイル名を指定してください。</translation>
    </message>
    <message id="5002">
        <source>The folder does not exist.</source>
        <translation>フォルダーがありません。</translation>
    </message>
    <message id="5003">
        <source>The profile name [%1] is already in use.
Choose another name.</source>
        <translation>プロファイル名[%1]は、既に使用されています。
別の名前を指定してください。</translation>
    </message>
    <message id="5004">
        <source>The profile could not be deleted.</source>
        <translation>プロファイルの削除に失敗しました。</translation>
    </message>
    <message id="5005">
        <source>The profile could not be saved.</source>
        <translation>プロファイルが保存できません。</translation>
    </message>
    <message id="5006">
        <source>This system is not supported.
Start Lumatra anyway?</source>
        <translation>現在のOSはサポート対象外です。
このままアプリケーションを起動しますか？</translation>
    </message>
    <message id="5007">
        <source>Lumatra cannot run on this system.</source>
        <translation>現在のOSでは使用できません。</translation>
    </message>
    <message id="5008">
        <source>Lumatra cannot run in a guest account.</source>
        <translation>Guestアカウントでの実行はできません。</translation>
    </message>
    <message id="5010">
        <source>Lumatra could not start.
Another user is running it.</source>
        <translation>「Lumatra」の起動に失敗しました。
ほかのユーザーでアプリケーションが起動されています。</translation>
    </message>
    <message id="5011">
        <source>Cannot continue.

This task is blocked by a system policy.</source>
        <translation>続行できません。

このタスクはグループポリシーによりブロックされています。</translation>
    </message>
    <message id="5012">
        <source>Cannot continue.

You are not allowed to do this task.</source>
        <translation>続行できません。

このタスクを実行するためのアクセス許可がありません。</translation>
    </message>
    <message id="5014">
        <source>Bluetooth is not ready.</source>
        <translation>Bluetooth の準備ができていません。</translation>
    </message>
    <message id="5016">
        <source>The Bluetooth adapter was switched off.
Switch it on.</source>
        <translation>Bluetooth機器の電源がオフになりました。
オンに切り替えてください。</translation>
    </message>
    <message id="5018">
        <source>The Bluetooth adapter could not be found.</source>
        <translation>Bluetooth 機器の取得に失敗しました。</translation>
    </message>
    <message id="5019">
        <source>Wi-Fi is off.
Switch it on.</source>
        <translation>無線LAN がオフになっています。
オンに切り替えてください。</translation>
    </message>
    <message id="5020">
        <source>802.11a is on.
Switch it off.</source>
        <translation>802.11a が有効になっています。
無効に切り替えてください。</translation>
    </message>
    <message id="5021">
        <source>The network could not be set up.</source>
        <translation>ネットワークの設定に失敗しました。</translation>
    </message>
    <message id="5024">
        <source>The shared folder could not be created.</source>
        <translation>共有フォルダーの作成に失敗しました。</translation>
    </message>
    <message id="5025">
        <source>The shared folder is in use elsewhere.</source>
        <translation>共有フォルダーが他で使われています。</translation>
    </message>
    <message id="5027">
        <source>The password was not accepted.</source>
        <translation>パスワードの認証に失敗しました。</translation>
    </message>
    <message id="5028">
        <source>There is not enough disk space.</source>
        <translation>ディスク容量が不足しました。</translation>
    </message>
    <message id="5029">
        <source>An error occurred during the file copy.</source>
        <translation>コピー中にエラーが発生しました。</translation>
    </message>
    <message id="5030">
        <source>Too many files to copy.</source>
        <translation>コピーするファイル数の上限を超えました。</translation>
    </message>
    <message id="5031">
        <source>An error occurred.</source>
        <translation>エラーが発生しました。</translation>
    </message>
    <message id="5040">
        <source>Lumatra does not run on a 32-bit system.</source>
        <translation>本アプリケーションは 32bit OS では動作しません。</translation>
    </message>
    <message id="5042">
        <source>Start Lumatra as the logged-in user.</source>
        <translation>ログオンユーザーで起動してください。</translation>
    </message>
    <message id="5043">
        <source>No more profiles can be added: the limit is reached.</source>
        <translation>プロファイル数の上限を超えているため、これ以上は追加できません。</translation>
    </message>
    <message id="5044">
        <source>The phone does not answer.</source>
        <translation>スマートフォン機器からの応答がありません。</translation>
    </message>
    <message id="5045">
        <source>A profile for this phone already exists.
Its settings will be deleted and set up again.
Continue?</source>
        <translation>対象のスマートフォンのプロファイルが既に存在します。
現在の設定が消去され、再設定されます。
続行してよろしいですか？</translation>
    </message>
    <message id="5046">
        <source>The manual cannot be opened.</source>
        <translation>ヘルプファイルを開くことができません。</translation>
    </message>
    <message id="5047">
        <source>Another feature is in use, so this cannot start.</source>
        <translation>他機能を使用中のため、開始できません。</translation>
    </message>
    <message id="5049">
        <source>Authentication with the phone failed.</source>
        <translation>スマートフォンとの認証に失敗しました。</translation>
    </message>
    <message id="5050">
        <source>The PC and the phone run different versions of the app.
See the support page and install the right version.</source>
        <translation>PCとスマートフォンでアプリケーションのバージョンが異なります。
サポートページをご参照いただき、正しいバージョンをインストールしてください。</translation>
    </message>
    <message id="5051">
        <source>The PC and the phone run different versions of the app.
See the support page and install the right version.</source>
        <translation>PCとスマートフォンでアプリケーションのバージョンが異なります。
サポートページをご参照いただき、正しいバージョンをインストールしてください。</translation>
    </message>
    <message id="5054">
        <source>Setup failed.</source>
        <translation>初期設定に失敗しました。</translation>
    </message>
    <message id="5055">
        <source>Wi-Fi could not be set up.</source>
        <translation>無線LANの設定に失敗しました。</translation>
    </message>
    <message id="5056">
        <source>Lumatra could not start.
It needs Vantorel V10.03L11 or later
or Kestrune Manager.</source>
        <translation>Lumatraの起動に失敗しました。
本アプリケーションの動作には、Vantorel V10.03L11以降
もしくは、 Kestrune Manager が必要です。</translation>
    </message>
    <message id="5057">
        <source>Lumatra could not start.
It needs Pellinor.</source>
        <translation>Lumatraの起動に失敗しました。
本アプリケーションの動作には、Pellinor が必要です。</translation>
    </message>
    <message id="5058">
        <source>Lumatra could not start.
It needs Dravenic V1.01L10 or later.</source>
        <translation>Lumatraの起動に失敗しました。
本アプリケーションの動作には、Dravenic V1.01L10以降 が必要です。</translation>
    </message>
    <message id="5059">
        <source>The phone is copying files.</source>
        <translation>スマートフォンからコピー中です。</translation>
    </message>
    <message id="5060">
        <source>Not available during a remote desktop session.</source>
        <translation>リモートデスクトップ接続中は操作できません。</translation>
    </message>
    <message id="5061">
        <source>Files are being copied. Not available now.</source>
        <translation>ファイルコピー中です。操作できません。</translation>
    </message>
    <message id="5062">
        <source>A profile is being set up. Not available now.</source>
        <translation>プロファイル設定中です。操作できません。</translation>
    </message>
    <message id="5063">
        <source>The remote view is starting. Not available now.</source>
        <translation>リモートスマートフォン起動中です。操作できません。</translation>
    </message>
    <message id="5064">
        <source>Tethering is connecting. Not available now.</source>
        <translation>テザリング接続確立中です。操作できません。</translation>
    </message>
    <message id="5065">
        <source>No Wi-Fi device was found.</source>
        <translation>無線LANデバイスが見つかりません。</translation>
    </message>
    <message id="5066">
        <source>Cannot start in airplane mode.</source>
        <translation>機内モード中のため、開始できません。</translation>
    </message>
    <message id="5067">
        <source>Tethering failed:
the Lumatra settings on the phone do not allow tethering.</source>
        <translation>スマートフォンのLumatraの設定にて、
テザリングが不許可のため失敗しました。</translation>
    </message>
    <message id="5068">
        <source>The Wi-Fi connection failed.</source>
        <translation>無線LANの接続に失敗しました。</translation>
    </message>
    <message id="5069">
        <source>The PC is too hot. Stopping.</source>
        <translation>PCが高温になったため、処理を中断します。</translation>
    </message>
    <message id="5070">
        <source>The remote view server could not be started.</source>
        <translation>リモートスマートフォンサーバの起動に失敗しました。</translation>
    </message>
    <message id="5071">
        <source>Bluetooth communication failed.</source>
        <translation>Bluetooth通信に失敗しました。</translation>
    </message>
    <message id="5072">
        <source>The app on the phone does not support this feature.</source>
        <translation>スマートフォン側のアプリケーションでサポートされていない機能です。</translation>
    </message>
    <message id="5073">
        <source>The remote view server is not installed in the app on the phone. Install it.</source>
        <translation>スマートフォン側のアプリケーションでリモートスマートフォンサーバがインストールされておりません。インストールしてください。</translation>
    </message>
    <message id="5074">
        <source>The remote view could not be started.</source>
        <translation>リモートスマートフォンの起動に失敗しました。</translation>
    </message>
    <message id="5075">
        <source>An error occurred in the remote view connection.</source>
        <translation>リモートスマートフォンの接続中にエラーが発生しました。</translation>
    </message>
    <message id="5078">
        <source>The file copy failed: the phone has no SD card.</source>
        <translation>スマートフォンにSDカードが挿入されていないため、ファイルのコピーに失敗しました。</translation>
    </message>
    <message id="5079">
        <source>The Wi-Fi settings could not be restored.</source>
        <translation>無線LANの設定復旧に失敗しました。</translation>
    </message>
    <message id="5101">
        <source>Lumatra could not start.
Its runtime folder cannot be used safely.
%1</source>
        <translation>「Lumatra」の起動に失敗しました。
実行用のフォルダーを安全に使用できません。
%1</translation>
    </message>
    <message id="5102">
        <source>Lumatra could not start.
The lock file cannot be used.
%1</source>
        <translation>「Lumatra」の起動に失敗しました。
ロックファイルを使用できません。
%1</translation>
    </message>
    <message id="5103">
        <source>The settings file [%1] cannot be read.
No profiles are shown and the file is not changed.</source>
        <translation>設定ファイル[%1]を読み込めません。
プロファイルは表示されず、このファイルは変更されません。</translation>
    </message>
    <message id="5104">
        <source>Cannot continue.

No authentication agent that asks for the administrator password runs in this session.</source>
        <translation>続行できません。

管理者のパスワードを尋ねる認証エージェントが、このセッションで動作していません。</translation>
    </message>
    <message id="5105">
        <source>The file [%1] is missing.</source>
        <translation>ファイル[%1]が見つかりません。</translation>
    </message>
    <message id="5106">
        <source>No browser could open [%1].</source>
        <translation>ブラウザーで[%1]を開けませんでした。</translation>
    </message>
    <message id="5190">
        <source>Pairing with the Bluetooth device [%1].
Check that the phone shows the number %2.
If it does, choose [Yes].</source>
        <translation>Bluetooth機器 [%1] とペアリングします。
スマートフォンに表示されている番号が %2 であることを確認してください。
同じ番号であれば [はい] を選んでください。</translation>
    </message>
    <message id="5191">
        <source>Pair with the Bluetooth device [%1]?</source>
        <translation>Bluetooth機器 [%1] とペアリングしますか？</translation>
    </message>
    <message id="500">
        <source>Meiryo UI</source>
        <translation>Meiryo UI</translation>
    </message>
    <message id="504">
        <source>Delete the profile [%1]?</source>
        <translation>プロファイル [%1] を削除してもよろしいですか？</translation>
    </message>
    <message id="505">
        <source>The profile [%1] was deleted.</source>
        <translation>プロファイル [%1] を削除しました。</translation>
    </message>
    <message id="518">
        <source>Folder: %1</source>
        <translation>フォルダー： %1</translation>
    </message>
    <message id="519">
        <source>Folder: &lt;a&gt;%1&lt;/a&gt;</source>
        <translation>フォルダー： &lt;a&gt;%1&lt;/a&gt;</translation>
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
        <translation>接続を確認しています。</translation>
    </message>
    <message id="508">
        <source>Copying between the PC and the phone.</source>
        <translation>パソコンとスマートフォンでコピーしています。</translation>
    </message>
    <message id="509">
        <source>Copying between the PC and the phone.</source>
        <translation>パソコンとスマートフォンでコピーしています。</translation>
    </message>
    <message id="525">
        <source>Checking the connection.</source>
        <translation>接続を確認しています。</translation>
    </message>
    <message id="526">
        <source>Phone</source>
        <translation>スマートフォン</translation>
    </message>
    <message id="527">
        <source>Battery:</source>
        <translation>電池残量：</translation>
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
        <translation>プロファイル：</translation>
    </message>
    <message id="531">
        <source>File copy</source>
        <translation>ファイル送受信</translation>
    </message>
    <message id="532">
        <source>Remote view</source>
        <translation>リモートスマートフォン</translation>
    </message>
    <message id="533">
        <source>Tethering: OFF</source>
        <translation>テザリング：ＯＦＦ</translation>
    </message>
    <message id="534">
        <source>Tethering: ON</source>
        <translation>テザリング：ＯＮ</translation>
    </message>
    <message id="535">
        <source>Tethering uses the phone's mobile data, which may cost money. Switch it on only if you accept this.</source>
        <translation>テザリングを使うとスマートフォンの通信料が発生します。了承のうえチェックしてください。</translation>
    </message>
    <message id="32773">
        <source>&amp;Profile</source>
        <translation>プロファイル(&amp;P)</translation>
    </message>
    <message id="32775">
        <source>&amp;New</source>
        <translation>新規(&amp;N)</translation>
    </message>
    <message id="32776">
        <source>&amp;Delete</source>
        <translation>削除(&amp;D)</translation>
    </message>
    <message id="32779">
        <source>&amp;Help</source>
        <translation>ヘルプ(&amp;H)</translation>
    </message>
    <message id="32780">
        <source>&amp;Manual</source>
        <translation>ヘルプの表示(&amp;H)</translation>
    </message>
    <message id="32781">
        <source>&amp;Version</source>
        <translation>バージョン情報(&amp;V)</translation>
    </message>
    <message id="112">
        <source>Choose what to do when a file of the same name already exists</source>
        <translation>同じ名前のファイルが既にあった場合の処理を選択してください</translation>
    </message>
    <message id="13000">
        <source>Copy and replace
The file in the destination folder is replaced by the copied file.</source>
        <translation>コピーして置き換える
宛先のフォルダーにあるファイルをコピー元のファイルで置き換えます。</translation>
    </message>
    <message id="13001">
        <source>Don't copy
The file in the destination folder is left unchanged.</source>
        <translation>コピーしない
宛先のフォルダーにあるファイルは変更されません。</translation>
    </message>
    <message id="13002">
        <source>Copy and keep both files
The copied file gets &quot;(2)&quot; added to its name.</source>
        <translation>コピーするが両方のファイルを保持する
コピーするファイルは”(2)”を追加したファイル名に変更されます。</translation>
    </message>
    <message id="15000">
        <source>Communicating with the phone</source>
        <translation>スマートフォンと通信中</translation>
    </message>
    <message id="16000">
        <source>Starting the file copy.</source>
        <translation>ファイルのコピーを開始します。</translation>
    </message>
    <message id="11010">
        <source>Start copy</source>
        <translation>コピーを開始する</translation>
    </message>
    <message id="523">
        <source>Close</source>
        <translation>閉じる</translation>
    </message>
    <message id="540">
        <source>Back</source>
        <translation>戻る</translation>
    </message>
    <message id="541">
        <source>Next</source>
        <translation>次へ</translation>
    </message>
    <message id="542">
        <source>Finish</source>
        <translation>完了</translation>
    </message>
    <message id="543">
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message id="510">
        <source>This wizard connects the PC and the phone over Bluetooth and sets up file copy.
Start ＃＃＃＃Lumatra on the phone, switch Bluetooth on, then press [Next].</source>
        <translation>このウィザードでは、パソコンとスマートフォンをBluetoothで接続し、ファイル送受信の設定を行います。
スマートフォンで＃＃＃＃Lumatraを起動し、Bluetoothをオンにしてから[次へ]を押してください。</translation>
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
        <translation>デバイス名</translation>
    </message>
    <message id="514">
        <source>Device address</source>
        <translation>デバイスアドレス</translation>
    </message>
    <message id="515">
        <source>Checking the connection to the phone [%1].</source>
        <translation>スマートフォン [%1] への接続を確認しています。</translation>
    </message>
    <message id="516">
        <source>Setting up the profile for the phone [%1].</source>
        <translation>スマートフォン [%1] のプロファイルを設定します。</translation>
    </message>
    <message id="522">
        <source>Profile name: [%1]</source>
        <translation>プロファイル名： [%1]</translation>
    </message>
    <message id="6100">
        <source>Wizard: 1. Start</source>
        <translation>ウィザード： 1.開始</translation>
    </message>
    <message id="6101">
        <source>Wizard: 2. On the phone</source>
        <translation>ウィザード： 2.スマートフォン操作説明</translation>
    </message>
    <message id="6102">
        <source>Wizard: 3. Connection check</source>
        <translation>ウィザード： 3.通信確認</translation>
    </message>
    <message id="6103">
        <source>Wizard: 4. File copy settings</source>
        <translation>ウィザード： 4.ファイル送受信の設定</translation>
    </message>
    <message id="6105">
        <source>Wizard: 5. Confirm settings</source>
        <translation>ウィザード： 5.設定確認</translation>
    </message>
    <message id="6106">
        <source>Wizard:  5. Confirm settings</source>
        <translation>ウィザード：  5.設定確認</translation>
    </message>
    <message id="6107">
        <source>Wizard: 6. Done</source>
        <translation>ウィザード： 6.完了</translation>
    </message>
    <message id="6110">
        <source>Set up Lumatra.</source>
        <translation>Lumatraの設定を開始します。</translation>
    </message>
    <message id="6111">
        <source>Before you use Lumatra</source>
        <translation>Lumatraをお使いになる前に</translation>
    </message>
    <message id="6112">
        <source>Choose the phone to connect.</source>
        <translation>接続するスマートフォンを選択してください。</translation>
    </message>
    <message id="6113">
        <source>&amp;Refresh</source>
        <translation>更新(&amp;U)</translation>
    </message>
    <message id="6114">
        <source>Connecting to the phone</source>
        <translation>スマートフォンとの接続</translation>
    </message>
    <message id="6115">
        <source>Profile name:</source>
        <translation>プロファイル名：</translation>
    </message>
    <message id="6116">
        <source>Folder:</source>
        <translation>フォルダー：</translation>
    </message>
    <message id="6117">
        <source>Browse</source>
        <translation>参照</translation>
    </message>
    <message id="6118">
        <source>Enter your logon password for this PC.</source>
        <translation>パソコンのログオンパスワードを入力してください。</translation>
    </message>
    <message id="6119">
        <source>User name:</source>
        <translation>ユーザー名：</translation>
    </message>
    <message id="6120">
        <source>Password:</source>
        <translation>パスワード：</translation>
    </message>
    <message id="6121">
        <source>Remember the password</source>
        <translation>パスワードを記憶する</translation>
    </message>
    <message id="6122">
        <source>Sending the settings to the phone.</source>
        <translation>設定内容をスマートフォンに送信しています。</translation>
    </message>
    <message id="6123">
        <source>The password was not accepted. Enter it again.</source>
        <translation>パスワードが認証されませんでした。もう一度入力してください。</translation>
    </message>
    <message id="6124">
        <source>Setup is complete.</source>
        <translation>設定が完了しました。</translation>
    </message>
    <message id="6125">
        <source>Searching...</source>
        <translation>検索中...</translation>
    </message>
    <message id="6126">
        <source>Lumatra version</source>
        <translation>Lumatra のバージョン情報</translation>
    </message>
    <message id="6127">
        <source>Copyright (C) Quillmark. All rights reserved.</source>
        <translation>Copyright (C) Quillmark. All rights reserved.</translation>
    </message>
    <message id="6128">
        <source>The PC and the phone run different versions of the app.
See the support page and install the right version.</source>
        <translation>PCとスマートフォンでアプリケーションのバージョンが異ります。
サポートページをご参照いただき、正しいバージョンをインストールしてください。</translation>
    </message>
    <message id="6129">
        <source>Phone support information</source>
        <translation>「スマートフォン関連 サポート情報」</translation>
    </message>
    <message id="6130">
        <source>Open the support page</source>
        <translation>サポートページを開く</translation>
    </message>
    <message id="6131">
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message id="6132">
        <source>PC</source>
        <translation>パソコン</translation>
    </message>
    <message id="6133">
        <source>Phone</source>
        <translation>スマートフォン</translation>
    </message>
    <message id="6134">
        <source>(paired)</source>
        <translation>(登録済み)</translation>
    </message>
    <message id="6135">
        <source>From the phone to the PC</source>
        <translation>スマートフォンからパソコンへ</translation>
    </message>
    <message id="6136">
        <source>From the PC to the phone</source>
        <translation>パソコンからスマートフォンへ</translation>
    </message>
    <message id="32771">
        <source>&amp;Open...</source>
        <translation>開く(&amp;O)...</translation>
    </message>
    <message id="57664">
        <source>&amp;Version</source>
        <translation>バージョン情報(&amp;V)</translation>
    </message>
    <message id="32772">
        <source>&amp;Help</source>
        <translation>ヘルプ(&amp;H)</translation>
    </message>
    <message id="57665">
        <source>E&amp;xit</source>
        <translation>終了(&amp;X)</translation>
    </message>
    <message id="6200">
        <source>Lumatra automatic sleep</source>
        <translation>Lumatra 自動スリープの確認</translation>
    </message>
    <message id="10002">
        <source>Automatic sleep off</source>
        <translation>自動スリープ 無効</translation>
    </message>
    <message id="524">
        <source>Checking the connection.</source>
        <translation>接続を確認しています。</translation>
    </message>
    <message id="6201">
        <source>Tethering</source>
        <translation>テザリング</translation>
    </message>
</context>
</TS>
