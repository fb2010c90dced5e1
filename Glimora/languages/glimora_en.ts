<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>ControlPage</name>
    <message>
        <source>  安装方式</source>
        <translation>  Installation</translation>
    </message>
    <message>
        <source>从左至右</source>
        <translation>Left to right</translation>
    </message>
    <message>
        <source>从右至左</source>
        <translation>Right to left</translation>
    </message>
    <message>
        <source>  工作模式</source>
        <translation>  Work mode</translation>
    </message>
    <message>
        <source>  工作状态</source>
        <translation>  State</translation>
    </message>
    <message>
        <source>开灯</source>
        <translation>On</translation>
    </message>
    <message>
        <source>关灯</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>  亮度</source>
        <translation>  Brightness</translation>
    </message>
    <message>
        <source>-</source>
        <translation>-</translation>
    </message>
    <message>
        <source>+</source>
        <translation>+</translation>
    </message>
    <message>
        <source>  其他选项</source>
        <translation>  Other options</translation>
    </message>
    <message>
        <source>  子模式</source>
        <translation>  Effects</translation>
    </message>
</context>
<context>
    <name>ControllerConfigDialog</name>
    <message>
        <source>灯带配置</source>
        <translation>Strip setup</translation>
    </message>
    <message>
        <source>调整LED数量，使所有LED全部亮起。</source>
        <translation>Adjust the LED count until every LED lights up.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>允许范围：%1 到 %2 个LED</source>
        <translation>Allowed range: %1 to %2 LEDs</translation>
    </message>
    <message>
        <source>请输入 %1 到 %2 之间的数量</source>
        <translation>Enter a count from %1 to %2</translation>
    </message>
</context>
<context>
    <name>EffectNames</name>
    <message>
        <source>单色模式</source>
        <translation>Single color</translation>
    </message>
    <message>
        <source>流光异彩</source>
        <translation>Flowing light</translation>
    </message>
    <message>
        <source>影随心动</source>
        <translation>Mood shadow</translation>
    </message>
    <message>
        <source>幻彩模式 3</source>
        <translation>Color map 3</translation>
    </message>
    <message>
        <source>幻彩模式 4</source>
        <translation>Color map 4</translation>
    </message>
    <message>
        <source>幻彩模式 5</source>
        <translation>Color map 5</translation>
    </message>
    <message>
        <source>幻彩模式 6</source>
        <translation>Color map 6</translation>
    </message>
    <message>
        <source>幻彩模式 7</source>
        <translation>Color map 7</translation>
    </message>
    <message>
        <source>幻彩模式 8</source>
        <translation>Color map 8</translation>
    </message>
    <message>
        <source>全屏模式</source>
        <translation>Full screen</translation>
    </message>
    <message>
        <source>半屏-上</source>
        <translation>Half screen - top</translation>
    </message>
    <message>
        <source>半屏-下</source>
        <translation>Half screen - bottom</translation>
    </message>
    <message>
        <source>半屏-左</source>
        <translation>Half screen - left</translation>
    </message>
    <message>
        <source>半屏-右</source>
        <translation>Half screen - right</translation>
    </message>
    <message>
        <source>电影模式</source>
        <translation>Cinema</translation>
    </message>
    <message>
        <source>音乐模式1</source>
        <translation>Music mode 1</translation>
    </message>
    <message>
        <source>音乐模式2</source>
        <translation>Music mode 2</translation>
    </message>
    <message>
        <source>音乐模式3</source>
        <translation>Music mode 3</translation>
    </message>
    <message>
        <source>音乐模式4</source>
        <translation>Music mode 4</translation>
    </message>
    <message>
        <source>音乐1</source>
        <translation>Music 1</translation>
    </message>
    <message>
        <source>音乐2</source>
        <translation>Music 2</translation>
    </message>
    <message>
        <source>音乐3</source>
        <translation>Music 3</translation>
    </message>
    <message>
        <source>音乐4</source>
        <translation>Music 4</translation>
    </message>
    <message>
        <source>音乐5</source>
        <translation>Music 5</translation>
    </message>
    <message>
        <source>音乐6</source>
        <translation>Music 6</translation>
    </message>
    <message>
        <source>音乐7</source>
        <translation>Music 7</translation>
    </message>
    <message>
        <source>音乐8</source>
        <translation>Music 8</translation>
    </message>
</context>
<context>
    <name>FrmFlowingEffect</name>
    <message>
        <source>速度：</source>
        <translation>Speed:</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
</context>
<context>
    <name>FrmSingleColor</name>
    <message>
        <source>选择颜色</source>
        <translation>Choose a color</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>R: </source>
        <translation>R: </translation>
    </message>
    <message>
        <source>G: </source>
        <translation>G: </translation>
    </message>
    <message>
        <source>B: </source>
        <translation>B: </translation>
    </message>
</context>
<context>
    <name>GradientHandler</name>
    <message>
        <source>修改</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
</context>
<context>
    <name>GradientWidget</name>
    <message>
        <source>选择颜色</source>
        <translation>Choose a color</translation>
    </message>
</context>
<context>
    <name>GroupInformation</name>
    <message>
        <source>单色</source>
        <translation>Single color</translation>
    </message>
    <message>
        <source>所有灯珠保持同一种颜色</source>
        <translation>All LEDs keep one color</translation>
    </message>
    <message>
        <source>屏幕同步</source>
        <translation>Screen sync</translation>
    </message>
    <message>
        <source>灯带跟随屏幕边缘的画面变化</source>
        <translation>The strip follows the picture at the screen&apos;s edges</translation>
    </message>
    <message>
        <source>音乐律动</source>
        <translation>Music rhythm</translation>
    </message>
    <message>
        <source>灯带跟随正在播放的音乐跳动</source>
        <translation>The strip pulses with the music being played</translation>
    </message>
    <message>
        <source>炫彩</source>
        <translation>Colorful</translation>
    </message>
    <message>
        <source>流光、渐变与幻彩动画</source>
        <translation>Flowing light, gradient and color-map animations</translation>
    </message>
</context>
<context>
    <name>HelpDialog</name>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>当前版本号：</source>
        <translation>Current version:</translation>
    </message>
    <message>
        <source>点击更新</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>请写下您的建议或遇到的问题</source>
        <translation>Tell us your suggestion or the problem you met</translation>
    </message>
    <message>
        <source>您的联系方式</source>
        <translation>Your contact info</translation>
    </message>
    <message>
        <source>附带日志，以便我们了解程序的故障原因。</source>
        <translation>Attach the logs so that we can find the cause of a fault.</translation>
    </message>
    <message>
        <source>发送反馈</source>
        <translation>Send feedback</translation>
    </message>
    <message>
        <source>版本信息;问题反馈;联系我们</source>
        <translation>Version;Feedback;Contact us</translation>
    </message>
    <message>
        <source>未设置服务地址，无法检查更新</source>
        <translation>No service address is set: updates cannot be checked</translation>
    </message>
    <message>
        <source>未设置服务地址</source>
        <translation>no service address is set</translation>
    </message>
    <message>
        <source>无法连接到服务</source>
        <translation>the service cannot be reached</translation>
    </message>
    <message>
        <source>服务响应太慢</source>
        <translation>the service is too slow to answer</translation>
    </message>
    <message>
        <source>传输中断</source>
        <translation>the transfer broke off</translation>
    </message>
    <message>
        <source>服务的回复无法使用</source>
        <translation>the service&apos;s answer cannot be used</translation>
    </message>
    <message>
        <source>更新未通过 https 提供，已拒绝下载</source>
        <translation>refused: the update is not offered over https</translation>
    </message>
    <message>
        <source>安装文件与公布的校验值不符，已拒绝</source>
        <translation>refused: the installer does not match its announced digest</translation>
    </message>
    <message>
        <source>无法保存安装文件</source>
        <translation>the installer cannot be saved</translation>
    </message>
    <message>
        <source>正在检查更新…</source>
        <translation>Checking for updates…</translation>
    </message>
    <message>
        <source>无法检查更新：%1</source>
        <translation>Cannot check for updates: %1</translation>
    </message>
    <message>
        <source>正在下载更新…</source>
        <translation>Downloading the update…</translation>
    </message>
    <message>
        <source>更新未下载：%1</source>
        <translation>The update was not downloaded: %1</translation>
    </message>
    <message>
        <source>更新已下载，正在启动安装程序，程序即将退出…</source>
        <translation>The update has been downloaded: starting the installer, the program will close…</translation>
    </message>
    <message>
        <source>未设置服务地址，无法发送反馈</source>
        <translation>No service address is set: feedback cannot be sent</translation>
    </message>
    <message>
        <source>已是最新版本</source>
        <comment>HelpDialog</comment>
        <translation>This is the latest version</translation>
    </message>
    <message>
        <source>最新版本号：</source>
        <comment>HelpDialog</comment>
        <translation>Latest version:</translation>
    </message>
</context>
<context>
    <name>HomePage</name>
    <message>
        <source>灯光设备</source>
        <translation>Lighting devices</translation>
    </message>
    <message>
        <source>无法打开串口 %1：当前用户没有读写权限。设备属于“%2”组：请把用户 %3 加入该组（以 root 身份运行：usermod -aG %2 %3），然后注销并重新登录。</source>
        <translation>The serial port %1 cannot be opened: your user may not read and write it. The device belongs to the group “%2”: add the user %3 to that group (as root: usermod -aG %2 %3), then log out and log in again.</translation>
    </message>
    <message>
        <source>无法打开串口 %1：当前用户没有读写权限。用户 %3 已是设备所属“%2”组的成员，但本次登录早于加入该组：请注销并重新登录。</source>
        <translation>The serial port %1 cannot be opened: your user may not read and write it. The user %3 is a member of the device’s group “%2”, but this session began before joining it: log out and log in again.</translation>
    </message>
    <message>
        <source>无法打开串口 %1：当前用户没有读写权限。没有可加入的组能读写该设备（%2:%3，权限 %4），加入组也无济于事：请管理员修改设备的权限（例如用 udev 规则）。</source>
        <translation>The serial port %1 cannot be opened: your user may not read and write it. No group you could join may read and write the device (%2:%3, mode %4), so joining one does not help: ask the administrator to change its permissions (for example with a udev rule).</translation>
    </message>
    <message>
        <source>串口 %1 正被另一个程序独占使用：请关闭该程序，或拔下设备后重新插上。</source>
        <translation>The serial port %1 is in use by another program, which holds it for itself: close that program, or unplug the device and plug it in again.</translation>
    </message>
</context>
<context>
    <name>HotKeyEditWidget</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>快捷键需要Ctrl、Alt、Shift之外的一个按键。</source>
        <translation>A hotkey needs one key besides Ctrl, Alt and Shift.</translation>
    </message>
    <message>
        <source>“%1”已用于“%2”。</source>
        <translation>%1 is already used for “%2”.</translation>
    </message>
    <message>
        <source>“%1”已被其他程序占用或无法注册。</source>
        <translation>%1 is taken by another program or cannot be registered.</translation>
    </message>
    <message>
        <source>无法使用“%1”作为快捷键。</source>
        <translation>%1 cannot be used as a hotkey.</translation>
    </message>
    <message>
        <source>这些快捷键由桌面管理，请在桌面的快捷键设置中更改。</source>
        <translation>The desktop manages these hotkeys: change them in the desktop’s shortcut settings.</translation>
    </message>
</context>
<context>
    <name>HotkeyDescription</name>
    <message>
        <source>全开全关切换</source>
        <translation>Toggle all lights on/off</translation>
    </message>
    <message>
        <source>切换到下一个模式</source>
        <translation>Switch to the next mode</translation>
    </message>
    <message>
        <source>切换到上一个模式</source>
        <translation>Switch to the previous mode</translation>
    </message>
    <message>
        <source>降低亮度</source>
        <translation>Decrease brightness</translation>
    </message>
    <message>
        <source>提升亮度</source>
        <translation>Increase brightness</translation>
    </message>
</context>
<context>
    <name>MMSOptWidget</name>
    <message>
        <source>强度：</source>
        <translation>Strength:</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Glimora</source>
        <translation>Glimora</translation>
    </message>
    <message>
        <source>首页</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>Alt+H</source>
        <translation>Alt+H</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Alt+S</source>
        <translation>Alt+S</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>Alt+E</source>
        <translation>Alt+E</translation>
    </message>
    <message>
        <source>全关</source>
        <translation>All off</translation>
    </message>
    <message>
        <source>Alt+N</source>
        <translation>Alt+N</translation>
    </message>
    <message>
        <source>全开</source>
        <translation>All on</translation>
    </message>
    <message>
        <source>Alt+O</source>
        <translation>Alt+O</translation>
    </message>
    <message>
        <source>new</source>
        <translation>new</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>检测到新版本，是否下载最新安装包？</source>
        <translation>A new version is available. Download the latest installer?</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>这个桌面没有系统托盘：窗口已最小化到任务栏，Glimora 仍在运行。</source>
        <translation>This desktop has no system tray: the window was minimised to the task bar, and Glimora keeps running.</translation>
    </message>
</context>
<context>
    <name>MediaSourceOptWidget</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>设备源：</source>
        <translation>Device:</translation>
    </message>
</context>
<context>
    <name>SFrmColorMap</name>
    <message>
        <source>速度：</source>
        <translation>Speed:</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
</context>
<context>
    <name>SFrmMoodShadow</name>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>速度</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>范围</source>
        <translation>Range</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
</context>
<context>
    <name>SSLOptWidget</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>W:</source>
        <translation>W:</translation>
    </message>
    <message>
        <source>H:</source>
        <translation>H:</translation>
    </message>
    <message>
        <source>重置</source>
        <translation>Reset</translation>
    </message>
</context>
<context>
    <name>ScreenSyncSOptWidget</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>视频源</source>
        <translation>Video source</translation>
    </message>
    <message>
        <source>  模糊</source>
        <translation>  Blur</translation>
    </message>
    <message>
        <source>饱和度</source>
        <translation>Saturation</translation>
    </message>
    <message>
        <source>屏幕%1 (%2)</source>
        <translation>Screen %1 (%2)</translation>
    </message>
    <message>
        <source>屏幕%1 (%2, 主显示器)</source>
        <translation>Screen %1 (%2, primary)</translation>
    </message>
    <message>
        <source>屏幕%1 (%2, 已断开)</source>
        <translation>Screen %1 (%2, away)</translation>
    </message>
    <message>
        <source>选择共享的屏幕…</source>
        <translation>Choose the shared screens…</translation>
    </message>
    <message>
        <source>%1 (未共享，选择即可共享)</source>
        <translation>%1 (not shared: pick it to share it)</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>在 Wayland 桌面上，屏幕同步通过桌面的屏幕共享获取画面，捕获模式在此不适用。</source>
        <translation>On a Wayland desktop screen sync gets the screen through the desktop's screen sharing: the capture mode does not apply there.</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>语言</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>通用设置</source>
        <translation>General settings</translation>
    </message>
    <message>
        <source>开机时自动启动</source>
        <translation>Start with the desktop session</translation>
    </message>
    <message>
        <source>未开启：%1 属于另一个程序，已保持原样。</source>
        <translation>Not turned on: %1 belongs to another program and was left as it is.</translation>
    </message>
    <message>
        <source>未开启：无法写入 %1。</source>
        <translation>Not turned on: %1 cannot be written.</translation>
    </message>
    <message>
        <source>未关闭：无法删除 %1。</source>
        <translation>Not turned off: %1 cannot be removed.</translation>
    </message>
    <message>
        <source>恢复默认设置</source>
        <translation>Restore defaults</translation>
    </message>
    <message>
        <source>打开用户配置目录</source>
        <translation>Open the settings folder</translation>
    </message>
    <message>
        <source>场景捕获模式</source>
        <translation>Screen capture mode</translation>
    </message>
    <message>
        <source>设置灯光gama值，注意这会影响所有灯带设备。</source>
        <translation>Sets the gamma of the lights; note that this affects every LED strip.</translation>
    </message>
    <message>
        <source>全屏模式编辑器</source>
        <translation>Full-screen mode editor</translation>
    </message>
    <message>
        <source>选中开启全屏模式的编辑器，允许用户编辑每个LED灯珠的采样位置。</source>
        <translation>Turns on the editor of the full-screen mode, where you place the spot of the screen each LED shows.</translation>
    </message>
    <message>
        <source>屏幕快照</source>
        <translation>Screenshots</translation>
    </message>
    <message>
        <source>间断性保存屏幕捕获器中抓取的快照。</source>
        <translation>Saves a picture of what the screen capture takes now and then.</translation>
    </message>
    <message>
        <source>端口数据摘要日志</source>
        <translation>Port data summary log</translation>
    </message>
    <message>
        <source>保存端口数据的部分内容到日志。</source>
        <translation>Writes part of the data sent to the ports to a log.</translation>
    </message>
    <message>
        <source>通用设置;快捷键设置;高级设置</source>
        <translation>General;Hotkeys;Advanced</translation>
    </message>
    <message>
        <source>通用设置;快捷键设置</source>
        <translation>General;Hotkeys</translation>
    </message>
    <message>
        <source>模式 %1</source>
        <translation>Mode %1</translation>
    </message>
    <message>
        <source>清理配置文件需要重启应用程序, 这个操作将退出Glimora. </source>
        <translation>Clearing the settings needs a restart of the application; this will quit Glimora. </translation>
    </message>
</context>
<context>
    <name>XwaylandNotice</name>
    <message>
        <source>屏幕同步正在请求桌面共享屏幕：请在桌面的对话框中选择要共享的显示器。</source>
        <translation>Screen sync is asking the desktop to share the screen: choose the monitors to share in the desktop's dialog.</translation>
    </message>
    <message>
        <source>屏幕共享被拒绝或对话框被关闭：屏幕同步的灯带保持黑色。点击“重新请求共享屏幕”可再次询问。</source>
        <translation>Screen sharing was refused or its dialog was closed: the screen sync strips stay dark. Click “Ask to share the screen again” to be asked again.</translation>
    </message>
    <message>
        <source>桌面中断了屏幕共享：正在按已保存的选择重新共享，不会再次询问。</source>
        <translation>The desktop interrupted the screen sharing: sharing again with the saved choice, without asking again.</translation>
    </message>
    <message>
        <source>桌面结束了屏幕共享，或共享已被撤销：屏幕同步的灯带保持黑色。点击“重新请求共享屏幕”可再次询问。</source>
        <translation>The desktop ended the screen sharing, or it was revoked: the screen sync strips stay dark. Click “Ask to share the screen again” to be asked again.</translation>
    </message>
    <message>
        <source>桌面未能开始屏幕共享：屏幕同步的灯带保持黑色。点击“重新请求共享屏幕”可再次询问。</source>
        <translation>The desktop could not start the screen sharing: the screen sync strips stay dark. Click “Ask to share the screen again” to be asked again.</translation>
    </message>
    <message>
        <source>屏幕同步无法读取桌面发送屏幕画面所用的缓冲区（例如只有 DMA-BUF 显卡内存，日志中写明原因）：屏幕同步的灯带保持黑色。</source>
        <translation>Screen sync cannot read the buffers in which the desktop sends the screen (such as graphics memory (DMA-BUF) only; the log says why): the screen sync strips stay dark.</translation>
    </message>
    <message>
        <source>桌面已同意共享屏幕，但没有送来画面：请检查 WirePlumber（PipeWire 的会话管理器）是否在运行，以及桌面是否正常。屏幕同步的灯带保持黑色。</source>
        <translation>The desktop granted the screen share but sends no picture: check that WirePlumber (PipeWire’s session manager) is running, and that the desktop works. The screen sync strips stay dark.</translation>
    </message>
    <message>
        <source>这是 Wayland 桌面（经由 Xwayland）：屏幕同步看不到屏幕画面，灯带会保持黑色。颜色和音乐效果照常工作；要使用屏幕同步，请登录 X11（Xorg）会话。</source>
        <translation>This is a Wayland desktop (through Xwayland): screen sync cannot see the screen, so its strips stay dark. Colour and music effects work as usual; to use screen sync, log in to an X11 (Xorg) session.</translation>
    </message>
    <message>
        <source>这个桌面不提供全局快捷键：快捷键只在 X11 窗口获得焦点时有效。</source>
        <translation>This desktop offers no global shortcuts: the hotkeys work only while an X11 window has the focus.</translation>
    </message>
</context>
<context>
    <name>ScreenShareButton</name>
    <message>
        <source>重新请求共享屏幕</source>
        <translation>Ask to share the screen again</translation>
    </message>
</context>
</TS>
