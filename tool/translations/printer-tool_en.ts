<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>TamoPrinterToolWidget</name>
    <message>
        <source>Quorin激光打印机助手</source>
        <translation>Quorin Laser Printer Assistant</translation>
    </message>
    <message>
        <source>打印机名称</source>
        <translation>Printer name</translation>
    </message>
    <message>
        <source>连接方式</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>剩余碳粉量</source>
        <translation>Toner left</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>显示主界面</source>
        <translation>Show main window</translation>
    </message>
    <message>
        <source>打印机更新助手</source>
        <translation>Printer update assistant</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>网络(</source>
        <translation>Network(</translation>
    </message>
    <message>
        <source>详细信息</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>打印机列表</source>
        <translation>Printers</translation>
    </message>
</context>
<context>
    <name>AppSetting</name>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>开机启动</source>
        <translation>Start at log-in</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>已经处于运行中！</source>
        <translation> is already running!</translation>
    </message>
    <message>
        <source>确  定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>PrinterDetails</name>
    <message>
        <source>打印机名称</source>
        <translation>Printer name</translation>
    </message>
    <message>
        <source>型号</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>厂商</source>
        <translation>Vendor</translation>
    </message>
    <message>
        <source>产品</source>
        <translation>Product</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>固件版本</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>剩余碳粉量</source>
        <translation>Toner left</translation>
    </message>
    <message>
        <source>废粉量</source>
        <translation>Waste toner</translation>
    </message>
    <message>
        <source>耗材序列号</source>
        <translation>Supply serial number</translation>
    </message>
    <message>
        <source>鼓转数</source>
        <translation>Drum rotations</translation>
    </message>
    <message>
        <source>页数</source>
        <translation>Pages</translation>
    </message>
    <message>
        <source>打印数</source>
        <translation>Prints</translation>
    </message>
    <message>
        <source>打印点数</source>
        <translation>Dots printed</translation>
    </message>
    <message>
        <source>打印机总页数</source>
        <translation>Printer pages in total</translation>
    </message>
    <message>
        <source>打印机总打印数</source>
        <translation>Printer prints in total</translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Errors</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warnings</translation>
    </message>
    <message>
        <source>打印机详细信息</source>
        <translation>Printer details</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>StatusBadge</name>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1: %2, 碳粉 %3%</source>
        <translation>%1: %2, toner %3%</translation>
    </message>
    <message>
        <source>（%1）</source>
        <translation> (%1)</translation>
    </message>
</context>
<context>
    <name>ToolHistory</name>
    <message>
        <source>约 %1 页，约 %2 天</source>
        <translation>about %1 pages, about %2 days</translation>
    </message>
    <message>
        <source>约 %1 页</source>
        <translation>about %1 pages</translation>
    </message>
    <message>
        <source>约 %1 天</source>
        <translation>about %1 days</translation>
    </message>
    <message>
        <source>暂无碳粉记录</source>
        <translation>no toner readings yet</translation>
    </message>
    <message>
        <source>此碳粉盒用量不足 3%，暂无预测</source>
        <translation>less than 3 % of this cartridge used: no forecast yet</translation>
    </message>
    <message>
        <source>此碳粉盒的记录不足 3 天，暂无预测</source>
        <translation>less than 3 days of readings of this cartridge: no forecast yet</translation>
    </message>
    <message>
        <source>近 30 天未打印</source>
        <translation>nothing printed in the last 30 days</translation>
    </message>
    <message>
        <source>无历史记录</source>
        <translation>no history</translation>
    </message>
</context>
<context>
    <name>HistoryPlot</name>
    <message>
        <source>碳粉 %</source>
        <translation>Toner %</translation>
    </message>
    <message>
        <source>预测</source>
        <translation>Forecast</translation>
    </message>
    <message>
        <source>每天页数</source>
        <translation>Pages a day</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Errors</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warnings</translation>
    </message>
    <message>
        <source>脱机</source>
        <translation>Off-line</translation>
    </message>
</context>
<context>
    <name>HistoryView</name>
    <message>
        <source>碳粉历史图</source>
        <translation>Toner history chart</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>脱机</source>
        <translation>Off-line</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>%1 秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1 分</source>
        <translation>%1 min</translation>
    </message>
    <message>
        <source>%1 小时 %2 分</source>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <source>%1 天 %2 小时</source>
        <translation>%1 d %2 h</translation>
    </message>
    <message>
        <source>历史记录</source>
        <translation>History</translation>
    </message>
    <message>
        <source>碳粉预测：</source>
        <translation>Toner forecast: </translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Kind</translation>
    </message>
    <message>
        <source>内容</source>
        <translation>What</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>结束</source>
        <translation>End</translation>
    </message>
    <message>
        <source>时长</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>至今</source>
        <translation>ongoing</translation>
    </message>
    <message>
        <source>保存为 CSV…</source>
        <translation>Save as CSV…</translation>
    </message>
    <message>
        <source>读数</source>
        <translation>reading</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>代码</source>
        <translation>Code</translation>
    </message>
    <message>
        <source>时长(秒)</source>
        <translation>Duration (s)</translation>
    </message>
    <message>
        <source>剩余碳粉(%)</source>
        <translation>Toner left (%)</translation>
    </message>
    <message>
        <source>废粉量</source>
        <translation>Waste toner</translation>
    </message>
    <message>
        <source>鼓转数</source>
        <translation>Drum rotations</translation>
    </message>
    <message>
        <source>打印机总页数</source>
        <translation>Printer's total pages</translation>
    </message>
    <message>
        <source>打印机总打印数</source>
        <translation>Printer's total prints</translation>
    </message>
    <message>
        <source>耗材序列号</source>
        <translation>Supply serial number</translation>
    </message>
    <message>
        <source>保存历史记录</source>
        <translation>Save history</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>无法保存文件：%1</source>
        <translation>The file could not be saved: %1</translation>
    </message>
</context>
</TS>
