// The changelog's 29 version cards as fixed tables.
#include "logic/changelog.h"

namespace qpx::app {
namespace {

// The braces fill ChangelogItem in its declared order: kind, text, colour. Empty braces give an
// empty text and the colour 0, 0, 0, which equals black when compared, so code that draws items
// has to go by the kind and not by the colour. Like its siblings below, this helper is constexpr,
// which lets the card tables be built at compile time. A new field in ChangelogItem, or a new
// order of its fields, has to be followed in all five helpers.
constexpr ChangelogItem separator() { return {ChangelogItemKind::Separator, {}, {}}; }
// The colour comes first here, but the struct stores the text before it, so the two change places
// in the braces. The item keeps only a view of the text and copies no characters: what is passed
// must outlive the tables, as the string literals in the cards do. Section titles and the closing
// remark of v10.2.2 go through here; the kind is the same for both, so nothing but the chosen
// colour sets them apart.
constexpr ChangelogItem colored(LineColor color, std::string_view text) {
    return {ChangelogItemKind::Colored, text, color};
}
// The text is stored exactly as given: bullets, dashes and crosses at its start are not added
// here, so each entry has to bring its own. The colour stays at 0, 0, 0 and carries no meaning for
// a plain line. As with coloured lines, only a view is kept, so the text must have static
// lifetime.
constexpr ChangelogItem line(std::string_view text) { return {ChangelogItemKind::Plain, text, {}}; }
// Its height follows the body text, while space() below stands for a fixed 8 points; the two are
// not interchangeable if the text size changes. A line("") would also have an empty text, but its
// kind would be Plain.
constexpr ChangelogItem empty_line() { return {ChangelogItemKind::Empty, {}, {}}; }
// The item holds no height of its own: the 8 points are kChangelogSpacePoints in the header, so
// changing that constant changes every such gap. This is a gap inside a card; the gap below a card
// is the space_after value in kCards.
constexpr ChangelogItem space() { return {ChangelogItemKind::Space, {}, {}}; }

// Texts holding a backslash or a double quote are raw literals, so that every character shows as it
// is drawn. "\uFE0F" is the emoji variation selector after U+2B07, which the drawn copy drops.

// v11.9.1 (2026-05-08)
constexpr ChangelogItem kCard1[] = {
    separator(),
    line("• 修复 GUI 查看器条纹格式解码 OOM 闪退（自动降采样保护）"),
    line("• 修复 encoder 库解码器条纹格式缺失（HTTP服务解码错误数据）"),
    line("• StripeEncoder 加入 5-150MB 候选比较，大图二也能走条纹格式"),
    line("• 版本号升级至 v11.9.1"),
};

// v11.9.0 (2026-05-08)
constexpr ChangelogItem kCard2[] = {
    separator(),
    line("• StripeEncoder 集成到编码主路径：>150MB 超大图走条纹格式"),
    line("• 条纹格式：256行/条带，行差值+zlib，峰值内存 ~22MB vs 旧版 1.6GB+"),
    line("• 条纹格式支持流式解码、渐进式渲染、跳行跳列预览"),
    line("• encode_stripe_full() 取代旧版 enc_raw + delta_zlib 全量压缩"),
    line("• 版本号升级至 v11.9.0"),
};

// v11.8.0 (2026-05-07)
constexpr ChangelogItem kCard3[] = {
    separator(),
    line("• 新增 StripeEncoder/StripeDecoder 超大图流式编解码模块"),
    line("• 支持 256 行/条带，行差值 + zlib 压缩，跨条带上下文"),
    line("• GUI 超大图预览路径支持 StripeDecoder 跳行跳列预览"),
    line("• 全面 Benchmark 对比：大图压缩比超越 WebP Lossless 15-30%"),
    line("• 修复 3 个预置 Bug（RepeatRow越界/Palette对齐/有损编码器启用）"),
    line("• 版本号升级至 v11.8.0"),
};

// v11.6.0 (2026-05-06)
constexpr ChangelogItem kCard4[] = {
    separator(),
    line("• 大图压缩 3 级阈值优化：>150MB/5-150MB/<5MB 不同策略"),
    line("• 所有模式（含 LosslessOnly）统一走 delta 编码，超大图不膨胀"),
    line("• encode_delta_zlib 内部做 delta/raw 比较，保证选最优压缩比"),
    line("• 移除无用 subgreen 计算，zlib 从 level 9 改为 level 6"),
    line("• 压缩完成统计表：显示每张图的分辨率/原大小/压缩后/压缩比/增减/耗时"),
    line(R"(• 新增压缩记录 CSV 日志（C:\Users\Administrator\qpx_compress_log.csv）)"),
    line("• 截图压缩也记录到日志，便于后续大数据分析"),
    line("• 版本号升级至 v11.6.0"),
};

// v11.5.0 (2026-05-06)
constexpr ChangelogItem kCard5[] = {
    separator(),
    line("• 修复 stride 降采样路径 R↔B 通道交换 bug（>4K 大图颜色错误）"),
    line("• 容器格式 stride 路径：RGB→RGBA 映射 R/B 写反"),
    line("• 编码器格式 stride 路径：BGRA 数据直接当 RGBA 用"),
    line("• 新增自动 4x 超分：每张图打开时自动触发 4x AI 超分"),
    line("• 重新编译全部组件，版本号升级至 v11.5.0"),
};

// v11.4.0 (2026-05-05)
constexpr ChangelogItem kCard6[] = {
    separator(),
    line("• 压缩模式 UI 全面改版：5 种引擎模式直接选择"),
    line("• 每模式显示：英文名称 + 中文标签 + 详细说明 + 速度/压缩率星级"),
    line("• 支持中英文切换，所有说明双语实时切换"),
    line("• 移除旧版 3 预设制（快速/标准/高质量），直接使用真实引擎模式"),
    line("• LosslessOnly: 纯基础无损 - 速度最快，压缩率最低"),
    line("• Turbo: 极速无损 - 适合实时预览和快速批量处理"),
    line("• Fast: 快速无损 - 日常使用推荐"),
    line("• Balanced: 均衡无损 - 速度与压缩率的折中"),
    line("• Max: 极限压缩 - 文件最小，适合离线归档"),
    line("• 修复容器格式解码器：支持 rANS 数据（之前只支持 zlib）"),
    line("• 版本号升级至 v11.4.0"),
};

// v11.3.0 (2026-05-05)
constexpr ChangelogItem kCard7[] = {
    separator(),
    line("• O(1) Slot 表查表解码，比哈夫曼树更快"),
    line("• 32bit 状态机 + 动态 x_max 归一化阈值"),
    line("• 动态频率表 + 纯整数归一化（无浮点精度误差）"),
    line("• 小文件 RLE 降级策略，彻底消除 zlib 依赖"),
    line("• 跨块频率字典复用优化（FrequencyDict）"),
    line("• 纯色块压缩达 20B（1,244,160x 压缩比）"),
    line("• 向后兼容：旧版 zlib 文件自动检测并回退"),
    line("• 版本号升级至 v11.3.0"),
};

// v11.2.1 (2026-05-05)
constexpr ChangelogItem kCard8[] = {
    separator(),
    colored(kChangelogBlue, "QPX stride 降采样 + 全分辨率安全保护"),
    line("• 新增 QPX 容器格式 stride 解码：直接解析容器头 + zlib解压 + 跳行列采样 RGB"),
    line("• 彻底解决超大 QPX 全解码 OOM：跳过全量 BGRA 转换，内存减少约 66%"),
    line("• 编码器/旧格式 QPX 降级到全解码+stride 采样路径（仍比 resize 高效）"),
    line("• decode_full_res() 新增安全上限（MAX_SAFE_DECODE=8M 像素），防止渐进加载 OOM"),
    line("• JPEG 全分辨率路径改为先读尺寸再解码，避免浪费"),
    line("• 版本号升级至 v11.2.1"),
};

// v11.2.0 (2026-05-05)
constexpr ChangelogItem kCard9[] = {
    separator(),
    colored(kChangelogBlue, "超大图秒开 + 渐进加载架构"),
    line("• 全新解码架构：统一 RGB 跳行预览，所有格式一视同仁"),
    line("• 超大 PNG stride 降采样：逐行读取，只取 1/N 像素，内存 O(预览尺寸)"),
    line("• JPEG DCT 域降采样保持不变（零额外内存）"),
    line("• 新增 `read_raw_dimensions()` 快速读原始尺寸"),
    line("• 新增 `decode_full_res()` 跳过 4K 保护的全分辨率解码"),
    line("• 查看器新增全分辨率渐进加载：放大自动触发或点击按钮"),
    line("• 工具栏新增「📐 全分辨率 WxH」按钮，当前为预览模式时显示"),
    line("• 超大 interlaced PNG 自动回退到标准解码（正确处理 Adam7）"),
    line("• WebP/BMP/GIF/QPX 超大图安全解码保护"),
    line("• 版本号升级至 v11.2.0"),
};

// v11.1.0 (2026-05-05)
constexpr ChangelogItem kCard10[] = {
    separator(),
    colored(kChangelogBlue, "AI超分推理 + 4x超分按钮"),
    line("• 新增 upscale_4x() 函数：支持直接4x推理或两次2x串接"),
    line("• 查看器工具栏新增 🔍4x超分按钮，切换 2x/4x 模式"),
    line("• 新增 `download_model.py` 自动下载 Real-CUGAN ONNX 模型"),
    line("• app 启动时自动扫描 models/ 目录加载模型"),
    line("• 版本号升级至 v11.1.0"),
};

// v11.0.0 (2026-05-05)
constexpr ChangelogItem kCard11[] = {
    separator(),
    colored(kChangelogBlue, "AI超分 + 自适应锐化 + 智能场景检测"),
    line("• 新增 sharpen：自适应锐化 + 智能场景检测模块"),
    line("• upscale：Real-CUGAN ONNX 推理骨架"),
    line("• 查看器：超分集成（开关/2x按钮/另存高清/场景图标）"),
    line("• 版本号升级至 v11.0.0"),
};

// v10.9.0 (2026-05-04)
constexpr ChangelogItem kCard12[] = {
    separator(),
    colored(kChangelogBlue, "截图重写：GDI + 选区窗口（稳定版）"),
    line("• GDI BitBlt 全屏截图 + 独立 Win32 选区窗口"),
    line("• Unicode TextOutW 中文渲染，彻底解决工具栏文字乱码"),
    line("• 蓝色虚线选区框 + AlphaBlend 半透明遮罩 + 选区尺寸显示"),
    line("• 工具栏三按钮：确定 / 复制到剪贴板 / 取消"),
    line("• 支持 Enter 确认，Esc 取消快捷键"),
    line("• 注册 .qpx PerceivedType=image，设置 DefaultIcon"),
    line("• 版本号升级至 v10.9.0"),
};

// v10.8.0 (2026-05-04)
constexpr ChangelogItem kCard13[] = {
    separator(),
    colored(kChangelogBlue, "统一图片加载架构"),
    line("• 新增 image_loader 模块：所有格式统一「先读宽高，按需解码」流程"),
    line("• 彻底修复超大图内存溢出：先读取宽高再判断，超过4K的JPEG直接用DCT域降采样解码"),
    line("• 修复截图工具栏中文乱码：TextOutA → TextOutW Unicode 文本输出"),
    line("• 所有格式统一4K保护：JPG/PNG/WebP/BMP/GIF/QPX 全部覆盖"),
    line("• 版本号升级至 v10.8.0"),
};

// v10.5.4 (2026-05-04)
constexpr ChangelogItem kCard14[] = {
    separator(),
    colored(kChangelogBlue, "功能恢复与修复"),
    line("• 修复中英文切换不生效 — viewer 语言现在跟随全局语言设置"),
    line("• 版本号显示在顶部栏右侧，不再仅藏在 About 窗口"),
    line("• 恢复「功能检测」标签页（诊断测试）"),
    line("• 版本号升级至 v10.5.4"),
};

// v10.5.0 (2026-05-04 09:00)
constexpr ChangelogItem kCard15[] = {
    separator(),
    colored(kChangelogBlue, "截图功能彻底重建"),
    line("• 弃用 STATIC 类窗口（不响应 WM_LBUTTONDOWN）"),
    line("• 改用自定义窗口类 QPXRegionCapture，确保收到所有鼠标消息"),
    line("• 窗口类用 Once 只注册一次，避免 1814 错误"),
    line("• 修正 PATCOPY 常量值（0x00A000C9 → 0x00F00021）"),
    line("• 选框颜色修正为纯蓝（0x00FF0000）"),
    separator(),
    line("❌ 之前：STATIC 类窗口鼠标点击无反应，选框不出现"),
};

// v10.4.9 (2026-05-04 00:41)
constexpr ChangelogItem kCard16[] = {
    separator(),
    colored(kChangelogGreen, "截图覆盖层交互完善"),
    line("• 鼠标点击后立即显示选区标记（之前点了没反应）"),
    line("• 松开鼠标弹出工具栏：✅确定 / 📋复制到剪贴板 / ❌取消"),
    line("• Enter 键确认选区，ESC 取消取消"),
    line("• 复制到系统剪贴板：选中区域可直接粘贴到其他软件"),
    separator(),
    line("❌ v10.4.7 踩坑：误删黑色清底导致窗口半透明"),
    line("❌ v10.4.8 踩坑：误删幕布（暗色遮罩），导致选区无反馈"),
};

// v10.4.8 (2026-05-04 00:04)
constexpr ChangelogItem kCard17[] = {
    separator(),
    colored(kChangelogOrange, "截图黑屏问题修复（正确版）"),
    line("• 根因：WM_PAINT 中暗色遮罩 PatBlt + PATCOPY 全不透明覆盖了截图"),
    line("• 正确修复：仅删除暗色遮罩 PatBlt，保留黑色清底（STATIC 类窗口需要）"),
};

// v10.4.6 (2026-05-03 22:40)
constexpr ChangelogItem kCard18[] = {
    separator(),
    colored(kChangelogGreen, "幕布窗口创建修复"),
    line("• 改用 GetDesktopWindow() 作为父窗口，解决 WS_POPUP 创建失败"),
    line("• 增加 GetLastError() 详细错误码到日志文件"),
    line("• 每次生成唯一窗口类名（时间戳哈希），彻底避免类名冲突"),
    line("• 旧方案 UnregisterClassA 无效，已废弃"),
};

// v10.4.4 (2026-05-03 22:30)
constexpr ChangelogItem kCard19[] = {
    separator(),
    colored(kChangelogGreen, "幕布重写：截图背景替代透明窗口"),
    line("• 移除 WS_EX_LAYERED 半透明窗口（被 NVIDIA D3D 覆盖层挡住）"),
    line("• 改为：全屏截图 → 不透明窗口 + 截图像素绘制为背景"),
    line("• 绕过 NVIDIA GeForce Experience / 夸克等第三方覆盖层"),
    separator(),
    colored(kChangelogOrange, "自定义截图快捷键"),
    line("• 设置 → 通用 → 截图快捷键，可切换多种快捷键组合"),
    line("• 避免与 NVIDIA、夸克等其他软件热键冲突"),
    separator(),
    colored(kChangelogGreyBlue, "功能检测扩展"),
    line("• 新增 GDI 全屏截图测试 / 截图编码解码回环测试 / 照片压缩测试"),
    separator(),
    colored(kChangelogGreyBlue, "其他修复"),
    line("• 修复 CreateWindowExA failed（窗口类名残留问题）"),
    line("• 截图保存强制 .qpx 后缀"),
};

// v10.4.3 (2026-05-03 19:30)
constexpr ChangelogItem kCard20[] = {
    separator(),
    colored(kChangelogGreen, "截图流程全面优化"),
    line("• 之前：先弹保存对话框 → 选区域 → 编码 → 保存（反人类）"),
    line("• 快捷键 Ctrl+Shift+S 现在所有标签页全局有效"),
    separator(),
    colored(kChangelogOrange, "DXGI 底层抓帧（放大不糊）"),
    line("• 新增 DXGI Desktop Duplication 截图引擎"),
    line("• 直接从显卡显存读取原始渲染数据（物理分辨率），放大不模糊"),
    line("• 自动回退到 GDI BitBlt（如果 DXGI 不可用）"),
    line("• 截图画质与显示器的物理分辨率一致，告别缩放模糊"),
};

// v10.4.2 (2026-05-03 18:31)
constexpr ChangelogItem kCard21[] = {
    separator(),
    colored(kChangelogGreen, "截图比 PNG 大的问题修复"),
    line("• 根因：之前截图用了用户选择的有损/混合模式，降级到 RawZlib"),
    line("• RawZlib 直接 zlib 压原始 RGB，无像素预测，小图甚至比 PNG 还大"),
    line("• 修复：截图永远强制 LosslessOnly 模式，不受压缩模式选择影响"),
    separator(),
    colored(kChangelogGreen, "截图快捷键全局限修复"),
    line("• 之前 Ctrl+Shift+S 仅在查看器标签页生效，切换到其他标签页后无响应"),
    line("• 修复：快捷键处理提升到全局 app::update()，所有标签页均可使用"),
    line("• 移除查看器中重复的快捷键处理，避免双击触发"),
};

// v10.4.1 (2026-05-03 17:56)
constexpr ChangelogItem kCard22[] = {
    separator(),
    colored(kChangelogGreen, "截图功能修复"),
    line("• 修复全 DCT AC 系数解码公式错误（>127 的值解码为负值）"),
    line("• 修复 DC-only 自适应格式检测缺失（block_size 8/16 匹配不到 0xE0-E2）"),
    line("• DC-only 编码/解码内部一致性测试通过（max_diff=0）"),
    separator(),
    colored(kChangelogOrange, "版本升级检测"),
    line(R"(• 顶部栏新增「🔄 检查更新」按钮（在"关于"旁边）)"),
    line("• 连接本地编码器 HTTP 服务获取版本号，对比 GUI 版本"),
    line("• 版本一致 → 显示✅已是最新版本，不一致 → ⬇\uFE0F下载更新"),
};

// v10.4.0 (2026-05-03 15:30)
constexpr ChangelogItem kCard23[] = {
    separator(),
    colored(kChangelogGreen, "DC-only 自适应块大小 + i8变长编码 (里程碑)"),
    line("• 照片压缩比从 77x → 259.5x，反超 WebP 62%"),
    line("• DC-only 尝试 8x8 和 16x16 两种块大小，选压缩效果更好的"),
    line("• 各通道独立检测 i8/i16 编码，小 delta 用 1B 存储"),
    line("• 截图 478x905: 2,844B(456x) → 1,074B(1,208x)"),
    separator(),
    colored(kChangelogGreen, "全 DCT 解码器 (IDCT)"),
    line("• 实现完整 IDCT 管道：zlib→解析packed→逆zigzag→逆量化→IDCT→YCoCg逆→RGB"),
    line("• marker 2-5（非 DC-only 模式）不再存灰"),
    line("• YCoCg-R 色彩空间逆变换"),
    separator(),
    colored(kChangelogOrange, "Hybrid 混合模式调优"),
    line("• 文字/照片分类阈值从 var>400 降至 var>150，更激进保护文字区域"),
    separator(),
    colored(kChangelogGreyBlue, "GUI 功能检测面板"),
    line("• 新增「🔬 功能检测」标签页，14 项编解码测试一键运行"),
    line("• 测试项：Solid/LinearGrad2D/5种模式/边界条件/解码回环"),
    line("• 结果：✅/❌ 图标 + 明细 + 统计汇总"),
    separator(),
    line("• LinearGrad2D 短码解码器修复 (0x88)，渐变图 17B/2891x"),
};

// v10.2.2 (2026-05-02 23:50)
constexpr ChangelogItem kCard24[] = {
    separator(),
    colored(kChangelogOrange, "【一次悲剧性的集成教训】"),
    line("问题根因：编码器（lib）和解码器（decoder）各自为政，没有统一的设计契约。"),
    line("—— 20+个编码器各写各的格式，解码器根本没跟上"),
    line("—— 格式判断靠 magic 字节后的第5个字节猜，猜错了就炸"),
    line("解决方案：LosslessOnly 模式大幅精简，只跑 3 个保证正确的编码器"),
    space(),
    separator(),
    colored(kChangelogGreen, "本次修复清单"),
    line("• 截图编码改后台线程，UI 不再卡顿"),
    line("• PaethPredict 解码器偏移量写错（data[12..]→data[10..]）"),
    line("• PaethPredict i8 残差有损 → LosslessOnly 跳过"),
    line("• LZ77Zlib/DeltaZlib 解码器把非delta数据当delta解 → 全错"),
    line("• Solid编码器还输出container旧格式 → 改新格式+加解码器"),
    line("• 删掉系统里旧版本 exe，双击任务栏旧图标不再跳老版"),
    line("• 保存对话框加回文件类型筛选 (.qpx)"),
    empty_line(),
    colored(kChangelogGreyBlue, "教训：下次大改之前，先定好格式规范，再动手写代码。"),
};

// v10.2.1 (2026-05-02 22:30)
constexpr ChangelogItem kCard25[] = {
    line(R"(• 统一文件格式：所有编码器统一输出 VRW\0 + marker 格式)"),
    line("• 移除 legacy_v5_header/standard_header 多格式混用"),
    line("• 解码器直接解压 zlib 返回真实像素，不再灰色占位"),
    line("• Slient Mode 跳过解码器不支持的格式"),
};

// v10.2.0 (2026-05-02 21:30)
constexpr ChangelogItem kCard26[] = {
    line("• 新增更新日志页面"),
    line("• 修复保存对话框下拉框为空"),
    line("• 修复旧格式 flags=0x00 文件打不开"),
    line("• 新增 decode_container_format 兼容 standard_header 格式"),
};

// v10.1 (2026-05-02 19:00)
constexpr ChangelogItem kCard27[] = {
    line("• 新增 PNG 风格逐行滤波编码器 (0x8B)"),
    line("• 每行尝试 5 种滤波: None/Sub/Up/Average/Paeth"),
    line("• 新增 CompressMode::LosslessOnly 纯无损模式"),
    line("• 截图功能改用 LosslessOnly，排除有损 DCT"),
    line("• 无损截图基准：比 PNG 小 4~40 倍"),
};

// v10.0 (2026-05-02 15:00)
constexpr ChangelogItem kCard28[] = {
    line("• DCT 编码器新增 DC-only 模式 (72x 压缩比)"),
    line("• 修复 q_level 映射：平滑照片用 JPEG Q50 量化"),
    line("• GUI 集成完整多编码器系统"),
    line("• 新增无损截图按钮 (📷)"),
};

// v9.x (2026-05-01)
constexpr ChangelogItem kCard29[] = {
    line("• Windows 资源管理器显示 .qpx 缩略图"),
    line("• 双击 .qpx 文件打开查看器"),
    line("• 基础查看器：缩放、上一张/下一张"),
};

// The order here is the page order, so a new version goes in as the first row, with its item array
// defined above this table. Each row turns its array into a span whose length is taken from the
// array, so lines can be added to a card without touching a count. The last number is the gap
// below the card in points: 8 for the first seven rows, 12 for the next 21, and 0 for the last,
// which has no card below it. Headings are complete texts, and some dates carry a time, so they
// are not fit for parsing as one fixed format.
constexpr ChangelogCard kCards[] = {
    {"v11.9.1 (2026-05-08)", kCard1, 8.0f},
    {"v11.9.0 (2026-05-08)", kCard2, 8.0f},
    {"v11.8.0 (2026-05-07)", kCard3, 8.0f},
    {"v11.6.0 (2026-05-06)", kCard4, 8.0f},
    {"v11.5.0 (2026-05-06)", kCard5, 8.0f},
    {"v11.4.0 (2026-05-05)", kCard6, 8.0f},
    {"v11.3.0 (2026-05-05)", kCard7, 8.0f},
    {"v11.2.1 (2026-05-05)", kCard8, 12.0f},
    {"v11.2.0 (2026-05-05)", kCard9, 12.0f},
    {"v11.1.0 (2026-05-05)", kCard10, 12.0f},
    {"v11.0.0 (2026-05-05)", kCard11, 12.0f},
    {"v10.9.0 (2026-05-04)", kCard12, 12.0f},
    {"v10.8.0 (2026-05-04)", kCard13, 12.0f},
    {"v10.5.4 (2026-05-04)", kCard14, 12.0f},
    {"v10.5.0 (2026-05-04 09:00)", kCard15, 12.0f},
    {"v10.4.9 (2026-05-04 00:41)", kCard16, 12.0f},
    {"v10.4.8 (2026-05-04 00:04)", kCard17, 12.0f},
    {"v10.4.6 (2026-05-03 22:40)", kCard18, 12.0f},
    {"v10.4.4 (2026-05-03 22:30)", kCard19, 12.0f},
    {"v10.4.3 (2026-05-03 19:30)", kCard20, 12.0f},
    {"v10.4.2 (2026-05-03 18:31)", kCard21, 12.0f},
    {"v10.4.1 (2026-05-03 17:56)", kCard22, 12.0f},
    {"v10.4.0 (2026-05-03 15:30)", kCard23, 12.0f},
    {"v10.2.2 (2026-05-02 23:50)", kCard24, 12.0f},
    {"v10.2.1 (2026-05-02 22:30)", kCard25, 12.0f},
    {"v10.2.0 (2026-05-02 21:30)", kCard26, 12.0f},
    {"v10.1 (2026-05-02 19:00)", kCard27, 12.0f},
    {"v10.0 (2026-05-02 15:00)", kCard28, 12.0f},
    {"v9.x (2026-05-01)", kCard29, 0.0f},
};

}  // namespace

// The array converts to a span that takes its length from the table, so a row added to kCards
// reaches callers with no change here. Nothing is copied or allocated, and the table is a
// compile-time constant, so the call also works during the start-up of other static objects. The
// spans nest: the first card returned has the heading "v11.9.1 (2026-05-08)" and an items span of
// 5, one separator and four lines; the last card has 3 items. Callers get read-only access, and
// the arrays themselves cannot be named outside this source because they sit in the unnamed
// namespace.
std::span<const ChangelogCard> changelog_cards() { return kCards; }

}  // namespace qpx::app
